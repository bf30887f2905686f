#pragma once

#include <exception>
#include <utility>

#include "common/logger.h"
#include "db/db.h"
#include "http/context.h"
#include "responses/responses.h"
#include "utils/pagination.h"

namespace controller {

// Runs the part of a handler that follows BeginTransaction. An exception escaping it
// rolls the transaction back and answers 400 "Transaction failed", so a fault never
// leaves half a write behind.
template <class Body>
void GuardTransaction(http::Context& c, db::Tx& tx, Body&& body) {
  try {
    std::forward<Body>(body)();
  } catch (const std::exception& e) {
    common::LogPrintln(std::string("transaction aborted by an unexpected fault: ") + e.what());
    tx.Rollback();
    responses::ErrorResponses(c, 400, "Error", "Transaction failed", false, utils::Pagination,
                              nullptr);
  }
}

}  // namespace controller
