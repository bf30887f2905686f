#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "common/request_context.h"
#include "common/result.h"

// Running a write transaction again from its start after the database broke it off to
// resolve a conflict with another one. Any write transaction whose whole work lies inside it
// can be run this way; work outside it (an upload) must not be part of what is run again.
namespace db {

struct RetryPolicy {
  int retries = 8;                           // tries after the first; 0 runs each once
  std::chrono::milliseconds backoff{10};     // the longest wait before the second try
  std::chrono::milliseconds max_wait{1000};  // no wait is longer, whatever the try

  int tries() const { return retries + 1; }
};

// Whether the database broke the transaction off over a conflict with another one, so that
// the same work may succeed when run again: a deadlock or a serialization failure
// (PostgreSQL 40P01 and 40001, MariaDB 1213, which a Galera cluster also reports for a write
// set that lost certification), or MariaDB's lock wait time-out (1205). After 1205 MariaDB
// keeps the transaction open without the failed statement; that is safe here only because
// a try always rolls its transaction back whole before the next one begins. So is a try
// whose transaction the database ended before its commit (TransactionEnded: a Galera cluster
// aborting it for another node's write), which sent nothing after finding it gone but its
// rollback. Nothing else is retryable: a lost connection leaves a commit's outcome unknown.
bool Retryable(const common::Error& error);

// The wait before try `next` (2 for the first retry): random between zero and the
// back-off doubled for each earlier retry, at most max_wait. The randomness keeps the
// transactions that collided from colliding again.
std::chrono::milliseconds RetryWait(const RetryPolicy& policy, int next);

// Runs `attempt` (one try: begin, the work, commit or roll back; its outcome) until it
// succeeds, fails with an error that is not Retryable, or has run policy.tries() times; the
// outcome is the last try's. Each retry is logged with the statements. The request's
// cancellation and the server's shutdown end the tries; a handler on the event loop moves
// to a worker thread for the wait.
common::Status RunWithRetries(const common::RequestContext& ctx, const RetryPolicy& policy,
                              const std::function<common::Status()>& attempt);

}  // namespace db
