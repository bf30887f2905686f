#pragma once

#include <atomic>
#include <boost/beast/http/verb.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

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

// A counter family whose label values are fixed when it is made, each listed from then on,
// at zero until counted, so that rate() and increase() see it from the start. The folder
// that names the outcomes makes it; without a label it is one plain counter. Lives as long
// as the process (a static of its maker).
class Counter {
 public:
  Counter(std::string name, std::string help, std::string label = {},
          std::vector<std::string> values = {});
  ~Counter();
  Counter(const Counter&) = delete;
  Counter& operator=(const Counter&) = delete;

  // Counts one for the value at `index` of the values it was made with.
  void Add(std::size_t index = 0);
  template <typename Enum>
  void Add(Enum value) {
    Add(static_cast<std::size_t>(value));
  }

  const std::string name;
  const std::string help;
  const std::string label;
  const std::vector<std::string> values;
  std::uint64_t Read(std::size_t index) const;

 private:
  std::unique_ptr<std::atomic<std::uint64_t>[]> counts_;
};

// A figure kept by another folder (a pool's or a queue's size, a counter it keeps itself),
// read at each scrape. Samples added under one family name are written together, in the
// order added; the first one's type and help stand for the family.
enum class Type { kCounter, kGauge };
using Reader = std::function<std::uint64_t()>;
void AddReader(std::string family, Type type, std::string help,
               std::vector<std::pair<std::string, std::string>> labels, Reader read);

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
