#include "controller/transaction.h"

#include <exception>
#include <string>

#include "common/logger.h"
#include "db/tx_retry.h"
#include "model/lone_write.h"
#include "model/model.h"

namespace controller {

namespace {

// One try: begin, the steps, commit; rolled back unless committed.
common::Status OneTry(http::Context& c, const std::function<common::Status(db::Tx&)>& steps,
                      std::string_view commit_failure) {
  auto tx = model::Model().BeginTransaction(c.ctx());
  try {
    if (auto done = steps(*tx); !done.ok()) {
      tx->Rollback();
      return done;
    }
  } catch (const std::exception& e) {
    common::LogPrintln(std::string("transaction aborted by an unexpected fault: ") + e.what());
    tx->Rollback();
    return common::Error{"Transaction failed"};
  }
  auto committed = tx->Commit();
  // A write held back until the commit (db::Tx::ExecLater) answers in its own step's words.
  if (committed.ok() || commit_failure.empty() || committed.error().IsEarlierStatement()) {
    return committed;
  }
  return common::Reworded(std::string(commit_failure), committed.error());
}

}  // namespace

common::Status RunTransaction(http::Context& c, const std::function<common::Status(db::Tx&)>& steps,
                              std::string_view commit_failure) {
  return db::RunWithRetries(c.ctx(), model::TxRetryPolicy(),
                            [&] { return OneTry(c, steps, commit_failure); });
}

}  // namespace controller
