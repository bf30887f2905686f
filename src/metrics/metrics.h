#pragma once

#include <boost/beast/http/verb.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace db {
class Pool;
}

// What the process counts for operators to scrape (the metrics listener). Every count is a
// relaxed atomic: the request path takes no lock and waits on nothing here.
namespace metrics {

// Counting starts here; until then every count is a no-op, so that a server without a metrics
// listener pays nothing for them. Called once, before serving.
void Enable();

// The requests of one route (method and pattern); made when the route is registered.
struct RouteSeries;

// The series of `method` and `pattern`; the same one for the same pair, so that tables
// built more than once (tests) share their counts.
RouteSeries* RouteSeriesFor(boost::beast::http::verb method, std::string_view pattern);

// One answered request. `route` is null for a request that matched no route: it is
// counted under route "unmatched" with its method.
void CountRequest(RouteSeries* route, boost::beast::http::verb method, unsigned code,
                  std::chrono::nanoseconds elapsed);

enum class VoteResult { kStored, kDuplicate, kUnknownAddress, kFailed };
enum class LoginResult { kOk, kWrongPassword, kUnknownUser, kThrottled, kError };

void CountVote(VoteResult result);
void CountLogin(LoginResult result);
void CountPoolAccountStored();
void CountTxRetry();
// A transaction that the database ended before its commit without failing a statement (a
// Galera cluster aborting it for another node's write): its try failed and may run again.
void CountTxEnded();

// A failure the database reported (or a lost connection), counted by DbErrorClass of its
// code; errors of other kinds (not found, cancelled, already counted) are not.
void CountDbError(const common::Error& error);
// The bounded label of a database error code: the two-character class of a five-character
// SQLSTATE (PostgreSQL; "40" for "40P01"); for a MariaDB error number, the number itself
// when it is one operators act on (deadlock, lock wait, lost connection...), else its
// thousand ("1xxx"); "none" when the database gave no code (no answer at all); "other"
// for anything else.
std::string DbErrorClass(std::string_view code);

// Where a scrape reads the number of password hashes waiting for a turn (the service's
// hashing, which this folder does not include); unset, only the logins waiting count.
void SetHashesWaiting(std::size_t (*read)());

// The pool whose gauges a scrape reports (the latest one made: the process has one).
void WatchPool(const std::shared_ptr<db::Pool>& pool);
// One wait in line for a pooled connection, measured from construction to destruction.
class PoolWaitTimer {
 public:
  PoolWaitTimer() : start_(std::chrono::steady_clock::now()) {}
  ~PoolWaitTimer();
  PoolWaitTimer(const PoolWaitTimer&) = delete;
  PoolWaitTimer& operator=(const PoolWaitTimer&) = delete;

 private:
  std::chrono::steady_clock::time_point start_;
};
void CountPoolWaitTimeout();
// A connection open that the pool attempted: opened, or failed.
void CountConnectionOpen(bool opened);

// The whole scrape in the text exposition format 0.0.4.
std::string Render();

}  // namespace metrics
