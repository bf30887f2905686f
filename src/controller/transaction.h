#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "db/db.h"
#include "http/context.h"

namespace controller {

// Runs `steps` in a transaction of its own and commits it, and runs them all again in a
// fresh one when the database broke the transaction off to resolve a conflict
// (db::RunWithRetries). `steps` therefore writes no answer and does nothing outside the
// transaction that must not happen twice; it returns the failed step's error or Ok.
// The outcome is that of the last try: Ok; a step's error; the commit's error, or
// `commit_failure` in its place when given; or "Transaction failed" when an exception
// escaped the steps (the transaction is rolled back and not tried again).
common::Status RunTransaction(http::Context& c, const std::function<common::Status(db::Tx&)>& steps,
                              std::string_view commit_failure = {});

// The same for steps that give the data of the answer: the last try's, once committed.
template <class T, class Steps>
common::Result<T> RunTransaction(http::Context& c, Steps&& steps,
                                 std::string_view commit_failure = {}) {
  std::optional<T> data;
  auto ended = RunTransaction(
      c,
      [&](db::Tx& tx) -> common::Status {
        common::Result<T> result = steps(tx);
        if (!result.ok()) return result.error();
        data = std::move(result).value();
        return common::Ok();
      },
      commit_failure);
  if (!ended.ok()) return ended.error();
  return std::move(*data);
}

}  // namespace controller
