#pragma once

#include <optional>
#include <utility>

#include "common/request_context.h"
#include "common/result.h"
#include "db/tx_retry.h"

namespace model {

// The retry policy of the settings (MAIN_DB_TX_RETRIES, MAIN_DB_TX_RETRY_BACKOFF_MS).
db::RetryPolicy TxRetryPolicy();

// A lone write: one statement outside any transaction is a transaction of its own, its whole
// work inside it: like a handler's transaction it runs again when the database broke it off
// over a conflict (db::RunWithRetries). `run` sends the statement and gives its result.
template <class T, class Run>
common::Result<T> LoneWrite(const common::RequestContext& ctx, Run&& run) {
  std::optional<common::Result<T>> last;
  (void)db::RunWithRetries(ctx, TxRetryPolicy(), [&]() -> common::Status {
    last.emplace(run());
    if (!last->ok()) return last->error();
    return common::Ok();
  });
  return std::move(*last);
}

}  // namespace model
