/*
 * Repeats a transaction attempt while it fails with a conflict that Retryable accepts and tries
 * remain. Between tries it waits a random time whose upper bound grows, in short slices so that a
 * cancelled request or a shutdown ends the wait early. Each attempt must begin its own
 * transaction, since nothing is carried over from one to the next here.
 */
#include "db/tx_retry.h"

#include <algorithm>
#include <random>
#include <string>
#include <thread>

#include "common/logger.h"
#include "common/shutdown.h"
#include "common/stdout_lines.h"
#include "db/conn.h"
#include "loop/blocking.h"
#include "metrics/metrics.h"

namespace db {
namespace {

constexpr std::string_view kPgDeadlock = "40P01";
constexpr std::string_view kPgSerialization = "40001";
constexpr std::string_view kMariaDeadlock = "1213";
constexpr std::string_view kMariaLockWaitTimeout = "1205";
// How often a waiting retry looks at the request's cancellation and the shutdown.
constexpr std::chrono::milliseconds kWaitSlice{5};

// What the database reported, in fixed words: the error's own text may carry a step's
// wording with values from the request, which stay out of the log.
std::string Conflict(const common::Error& error) {
  if (error.code == kPgDeadlock) return "deadlock detected (SQLSTATE 40P01)";
  if (error.code == kPgSerialization) return "could not serialize access (SQLSTATE 40001)";
  if (error.code == kMariaLockWaitTimeout) return "lock wait timeout exceeded (error 1205)";
  if (error.code == kTransactionEndedCode) return "the database ended the transaction";
  // Left for MariaDB's 1213, given that the caller passes just errors that Retryable accepted.
  return "deadlock found when trying to get lock (error " + error.code + ")";
}

bool Stopping(const common::RequestContext& ctx) {
  return ctx.cancelled() || common::ShutdownBegun.load(std::memory_order_relaxed);
}

// False when the request was cancelled or the server began to shut down meanwhile.
bool Wait(const common::RequestContext& ctx, std::chrono::milliseconds delay) {
  // Comes before the deadline is computed, so time spent in this call does not shorten the
  // back-off.
  loop::WillBlock("a back-off before a transaction runs again");
  const auto until = std::chrono::steady_clock::now() + delay;
  while (!Stopping(ctx)) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    // Sleeps the shorter of the slice and the time left: a 12 ms delay takes about 5, 5 and 2 ms,
    // with a look at Stopping before each.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kWaitSlice));
  }
  return false;
}

}  // namespace

bool Retryable(const common::Error& error) {
  return error.code == kPgDeadlock || error.code == kPgSerialization ||
         error.code == kMariaDeadlock || error.code == kMariaLockWaitTimeout ||
         error.code == kTransactionEndedCode;
}

std::chrono::milliseconds RetryWait(const RetryPolicy& policy, int next) {
  // With the default policy, try 2 has no doubling and waits up to 10 ms, try 5 has three and
  // waits up to 80 ms, and try 9 would reach 1280 ms but is cut to 1000. The clamp at 20 keeps the
  // shift in range however many retries are set.
  const int doublings = std::clamp(next - 2, 0, 20);
  const auto longest = std::min(policy.backoff * (std::int64_t{1} << doublings), policy.max_wait);
  // One generator per thread, so concurrent retries need no lock around its state.
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<std::int64_t> pick(0, longest.count());
  return std::chrono::milliseconds(pick(random));
}

common::Status RunWithRetries(const common::RequestContext& ctx, const RetryPolicy& policy,
                              const std::function<common::Status()>& attempt) {
  for (int next = 2;; ++next) {
    common::Status outcome = attempt();
    // `next` is the number of the try that would follow: with 8 retries tries() is 9, so after the
    // ninth attempt it is 10 and the loop ends.
    if (outcome.ok() || !Retryable(outcome.error()) || next > policy.tries()) return outcome;
    metrics::CountTxRetry();
    common::WriteStdout(common::FormatLogLine("retrying transaction (try " + std::to_string(next) +
                                              " of " + std::to_string(policy.tries()) +
                                              ") after: " + Conflict(outcome.error())));
    // A wait cut short returns the conflict that ended the last try, not a cancellation error.
    if (!Wait(ctx, RetryWait(policy, next))) return outcome;
  }
}

}  // namespace db
