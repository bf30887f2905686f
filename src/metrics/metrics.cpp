/*
 * Keeps the process's counts in atomics and writes them out as one text when Render is called. The
 * counting functions test one flag and then bump a cell, without a lock. Routes, counters and
 * readers are registered in one Registry, whose mutex guards the lists but not the cells they lead
 * to. Render walks routes and counters under that mutex and calls the readers after letting it go.
 * Counting goes on meanwhile, so a scrape's figures are not all of the same instant.
 */
#include "metrics/metrics.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "metrics/build_info.h"
#include "metrics/exposition.h"
#include "metrics/histogram.h"
#include "metrics/process.h"

namespace metrics {

namespace bhttp = boost::beast::http;

namespace {

// Status codes are three digits; one cell for each keeps counting a plain index.
constexpr unsigned kCodes = 1000;
// unlink is the last verb in Beast's enum and unknown is 0, so each verb's own number is its
// index.
constexpr std::size_t kVerbs = static_cast<std::size_t>(bhttp::verb::unlink) + 1;

// The thousand counters take about 8 kB for each route and each unmatched verb, the price of
// finding a cell without a lookup.
struct Cells {
  std::array<std::atomic<std::uint64_t>, kCodes> by_code{};
  Histogram duration;
};

template <std::size_t N>
using Counters = std::array<std::atomic<std::uint64_t>, N>;

// MariaDB error numbers reported one by one: those an operator acts on differently. Every
// other number is reported by its thousand.
constexpr std::array<std::string_view, 14> kMariaNumbers = {
    "1040",   // too many connections
    "1045",   // access denied
    "1062",   // duplicate key
    "1205",   // lock wait time-out
    "1213",   // deadlock (also a Galera certification failure)
    "1317",   // statement interrupted
    "1927",   // connection killed
    "1969",   // statement time-out
    "2002",   // cannot connect through the socket
    "2003",   // cannot connect to the host
    "2006",   // server has gone away
    "2013",   // connection lost during a statement
    "2026",   // TLS failure
    "4031"};  // disconnected for being idle too long
constexpr std::size_t kBase36 = 36;

// PostgreSQL classes by their two base-36 digits, then the MariaDB labels, the thousands,
// "none" and "other": every label the family can carry has its cell.
constexpr std::size_t kPgClasses = kBase36 * kBase36;
// One for each leading digit, 0 to 9.
constexpr std::size_t kMariaThousands = 10;
// 1296 + 14 + 10 + 2 = 1322 cells: classes from 0, listed MariaDB numbers from 1296, thousands
// from 1310, "none" at 1320 and "other" at 1321. ErrorCell and ErrorCellLabel both rely on this
// order.
constexpr std::size_t kErrorCells = kPgClasses + kMariaNumbers.size() + kMariaThousands + 2;
constexpr std::size_t kNoneCell = kErrorCells - 2;
constexpr std::size_t kOtherCell = kErrorCells - 1;

// Relaxed is enough, as the flag publishes no other data; a thread may merely see it a moment
// late.
std::atomic<bool> enabled{false};
Cells unmatched[kVerbs];
std::atomic<std::uint64_t> tx_retries{0};
std::atomic<std::uint64_t> tx_ended{0};
Counters<kErrorCells> db_errors{};
Histogram pool_wait;
std::atomic<std::uint64_t> pool_wait_timeouts{0};
std::atomic<std::uint64_t> connections_opened{0};
std::atomic<std::uint64_t> connection_failures{0};

}  // namespace

// The atomics in cells make this neither copyable nor movable, so it is built in place and reached
// by pointer.
struct RouteSeries {
  RouteSeries(std::string m, std::string r) : method(std::move(m)), route(std::move(r)) {}
  const std::string method;
  const std::string route;
  Cells cells;
};

namespace {

struct ReaderSample {
  std::vector<std::pair<std::string, std::string>> labels;
  Reader read;
};
struct ReaderFamily {
  std::string name;
  Type type;
  std::string help;
  std::vector<ReaderSample> samples;
};

// Taken when a route, counter or reader is registered or a scrape read; never by a request.
struct Registry {
  std::mutex mu;
  std::deque<RouteSeries> routes;  // a deque: growing it moves no series a route points to
  // Points into routes, from which nothing is erased, so the pointers stay valid as long as the
  // registry.
  std::map<std::pair<std::string, std::string>, RouteSeries*, std::less<>> by_key;
  std::vector<const Counter*> counters;
  std::vector<ReaderFamily> readers;
};

// Built on first use, so a static Counter in another file can register whatever the order of
// static initialisation. The registry is complete before that Counter's constructor ends, and is
// therefore destroyed after it.
Registry& Reg() {
  static Registry registry;
  return registry;
}

std::string VerbLabel(bhttp::verb verb) {
  return verb == bhttp::verb::unknown ? "OTHER" : std::string(bhttp::to_string(verb));
}

// Gives -1 for anything but a digit or a capital; lower-case letters are not accepted.
int Base36(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'Z') return ch - 'A' + 10;
  return -1;
}

char Base36Digit(std::size_t n) { return static_cast<char>(n < 10 ? '0' + n : 'A' + (n - 10)); }

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Maps any code to a valid index, so callers need no range check. "40P01" gives 4 * 36 + 0 = 144;
// "1213", at place 4 in the list, gives 1296 + 4 = 1300; "1064" is not listed and gives 1310 + 1 =
// 1311.
std::size_t ErrorCell(std::string_view code) {
  if (code.empty()) return kNoneCell;
  // Length decides before digits do: "23505" is a SQLSTATE of class 23, not a number.
  if (code.size() == 5) {
    const int hi = Base36(code[0]);
    const int lo = Base36(code[1]);
    if (hi < 0 || lo < 0) return kOtherCell;
    return static_cast<std::size_t>(hi) * kBase36 + static_cast<std::size_t>(lo);
  }
  if (code.size() > 4 || !AllDigits(code)) return kOtherCell;
  for (std::size_t i = 0; i < kMariaNumbers.size(); ++i) {
    if (kMariaNumbers[i] == code) return kPgClasses + i;
  }
  // Numbers under four digits fall in thousand 0, labelled "0xxx".
  const std::size_t thousand = code.size() == 4 ? static_cast<std::size_t>(code[0] - '0') : 0;
  return kPgClasses + kMariaNumbers.size() + thousand;
}

// The reverse of ErrorCell: 144 gives digits 4 and 0, so "40"; 1311 is 15 past the classes and 1
// past the listed numbers, so "1xxx". The two last cells are tested first, or "none" would come
// out as "10xxx".
std::string ErrorCellLabel(std::size_t cell) {
  if (cell < kPgClasses) return {Base36Digit(cell / kBase36), Base36Digit(cell % kBase36)};
  if (cell == kNoneCell) return "none";
  if (cell == kOtherCell) return "other";
  cell -= kPgClasses;
  if (cell < kMariaNumbers.size()) return std::string(kMariaNumbers[cell]);
  return std::to_string(cell - kMariaNumbers.size()) + "xxx";
}

std::uint64_t Read(const std::atomic<std::uint64_t>& counter) {
  return counter.load(std::memory_order_relaxed);
}

bool Enabled() { return enabled.load(std::memory_order_relaxed); }

void Add(std::atomic<std::uint64_t>& counter) {
  if (Enabled()) counter.fetch_add(1, std::memory_order_relaxed);
}

// The caller holds reg.mu, since a route registered meanwhile would change the deque being walked.
// Routes are walked twice because the samples of a family must stay together under its TYPE line.
void WriteRequests(Exposition& out, Registry& reg) {
  out.Family("tallirow_http_requests_total", "counter",
             "Requests answered, by method, route pattern and status code.");
  const auto codes = [&out](std::string_view method, std::string_view route, const Cells& cells) {
    for (unsigned code = 0; code < kCodes; ++code) {
      // Zero cells are left out; otherwise each route would write a thousand lines.
      if (const auto n = Read(cells.by_code[code]); n > 0) {
        out.Sample("tallirow_http_requests_total",
                   {{"method", method}, {"route", route}, {"code", std::to_string(code)}}, n);
      }
    }
  };
  for (const RouteSeries& s : reg.routes) codes(s.method, s.route, s.cells);
  for (std::size_t v = 0; v < kVerbs; ++v) {
    codes(VerbLabel(static_cast<bhttp::verb>(v)), "unmatched", unmatched[v]);
  }
  out.Family("tallirow_http_request_duration_seconds", "histogram",
             "Time from a request's arrival at the router to its answer.");
  for (const RouteSeries& s : reg.routes) {
    out.Histogram("tallirow_http_request_duration_seconds",
                  {{"method", s.method}, {"route", s.route}}, s.cells.duration.Snapshot());
  }
  for (std::size_t v = 0; v < kVerbs; ++v) {
    // One snapshot serves both the test and the output, so the two agree while requests are still
    // being counted.
    const HistogramSnapshot snap = unmatched[v].duration.Snapshot();
    if (snap.count() == 0) continue;
    out.Histogram("tallirow_http_request_duration_seconds",
                  {{"method", VerbLabel(static_cast<bhttp::verb>(v))}, {"route", "unmatched"}},
                  snap);
  }
}

void WritePoolWaits(Exposition& out) {
  out.Family("tallirow_db_pool_wait_seconds", "histogram",
             "Time spent in line for a pooled connection when none was idle.");
  out.Histogram("tallirow_db_pool_wait_seconds", {}, pool_wait.Snapshot());
  out.Family("tallirow_db_pool_wait_timeouts_total", "counter",
             "Waits for a pooled connection that ended without one.");
  out.Sample("tallirow_db_pool_wait_timeouts_total", {}, Read(pool_wait_timeouts));
  out.Family("tallirow_db_connections_opened_total", "counter", "Database connections opened.");
  out.Sample("tallirow_db_connections_opened_total", {}, Read(connections_opened));
  out.Family("tallirow_db_connection_failures_total", "counter",
             "Database connections that could not be opened.");
  out.Sample("tallirow_db_connection_failures_total", {}, Read(connection_failures));
}

void WriteDatabase(Exposition& out) {
  out.Family("tallirow_db_errors_total", "counter",
             "Failed database calls by SQLSTATE class or MariaDB error number group.");
  for (std::size_t cell = 0; cell < kErrorCells; ++cell) {
    if (const auto n = Read(db_errors[cell]); n > 0) {
      out.Sample("tallirow_db_errors_total", {{"class", ErrorCellLabel(cell)}}, n);
    }
  }
  out.Family("tallirow_db_tx_retries_total", "counter",
             "Write transactions run again after a deadlock, a serialization failure or a "
             "transaction the database ended.");
  out.Sample("tallirow_db_tx_retries_total", {}, Read(tx_retries));
  out.Family("tallirow_db_tx_ended_total", "counter",
             "Transactions the database ended before their commit without a failed statement.");
  out.Sample("tallirow_db_tx_ended_total", {}, Read(tx_ended));
}

// Runs under the registry's mutex, which ~Counter also takes, so no counter can go away during the
// walk.
void WriteCounters(Exposition& out, const std::vector<const Counter*>& counters) {
  for (const Counter* c : counters) {
    out.Family(c->name, "counter", c->help);
    // Without label values the counter has a single cell, at index 0.
    if (c->values.empty()) {
      out.Sample(c->name, {}, c->Read(0));
      continue;
    }
    for (std::size_t i = 0; i < c->values.size(); ++i) {
      out.Sample(c->name, {{c->label, c->values[i]}}, c->Read(i));
    }
  }
}

// Works on Render's own copy without the registry's mutex, since s.read() runs code of other
// modules.
void WriteReaders(Exposition& out, const std::vector<ReaderFamily>& families) {
  for (const ReaderFamily& f : families) {
    out.Family(f.name, f.type == Type::kCounter ? "counter" : "gauge", f.help);
    for (const ReaderSample& s : f.samples) {
      const std::uint64_t value = s.read();
      if (s.labels.empty()) {
        out.Sample(f.name, {}, value);
      } else {
        // Families read here carry one label at most.
        out.Sample(f.name, {{s.labels[0].first, s.labels[0].second}}, value);
      }
    }
  }
}

}  // namespace

void Enable() { enabled.store(true, std::memory_order_relaxed); }

// Takes the lock and may allocate, so it belongs to registration; the pointer it returns lets
// CountRequest reach the cells without either.
RouteSeries* RouteSeriesFor(bhttp::verb method, std::string_view pattern) {
  Registry& reg = Reg();
  std::lock_guard lock(reg.mu);
  auto key = std::make_pair(VerbLabel(method), std::string(pattern));
  if (const auto it = reg.by_key.find(key); it != reg.by_key.end()) return it->second;
  RouteSeries& series = reg.routes.emplace_back(key.first, key.second);
  // The key is moved only now, after the series has copied both of its strings.
  reg.by_key.emplace(std::move(key), &series);
  return &series;
}

void CountRequest(RouteSeries* route, bhttp::verb method, unsigned code,
                  std::chrono::nanoseconds elapsed) {
  if (!Enabled()) return;
  // The remainder keeps the index inside the array whatever value the verb holds.
  Cells& cells = route ? route->cells : unmatched[static_cast<std::size_t>(method) % kVerbs];
  // A code of 1000 or more has no cell: it is missing from the requests total, but its duration is
  // still observed.
  if (code < kCodes) Add(cells.by_code[code]);
  cells.duration.Observe(elapsed);
}

Counter::Counter(std::string name_, std::string help_, std::string label_,
                 std::vector<std::string> values_)
    : name(std::move(name_)),
      help(std::move(help_)),
      label(std::move(label_)),
      values(std::move(values_)),
      counts_(
          std::make_unique<std::atomic<std::uint64_t>[]>(std::max<std::size_t>(values.size(), 1))) {
  Registry& reg = Reg();
  std::lock_guard lock(reg.mu);
  reg.counters.push_back(this);
}

Counter::~Counter() {
  Registry& reg = Reg();
  std::lock_guard lock(reg.mu);
  std::erase(reg.counters, this);
}

void Counter::Add(std::size_t index) {
  // An index out of range is ignored. The qualified name is needed because the member Add hides
  // the namespace's function.
  if (index < std::max<std::size_t>(values.size(), 1)) metrics::Add(counts_[index]);
}

// Unlike Add, does not check the index: it must be below the number of values, or 0 when there are
// none.
std::uint64_t Counter::Read(std::size_t index) const { return metrics::Read(counts_[index]); }

// What `read` captures must stay valid for later scrapes, and it is called on the thread that
// renders. For a family already present, the type and help passed here are dropped.
void AddReader(std::string family, Type type, std::string help,
               std::vector<std::pair<std::string, std::string>> labels, Reader read) {
  Registry& reg = Reg();
  std::lock_guard lock(reg.mu);
  auto it = std::find_if(reg.readers.begin(), reg.readers.end(),
                         [&](const ReaderFamily& f) { return f.name == family; });
  if (it == reg.readers.end()) {
    it = reg.readers.insert(reg.readers.end(), {std::move(family), type, std::move(help), {}});
  }
  it->samples.push_back({std::move(labels), std::move(read)});
}

void CountTxRetry() { Add(tx_retries); }
void CountTxEnded() { Add(tx_ended); }
void CountDbError(const common::Error& error) {
  if (error.kind == common::ErrorKind::kDatabase) Add(db_errors[ErrorCell(error.code)]);
}
// Goes through the same cell as CountDbError, so the text always equals the label in the scrape.
std::string DbErrorClass(std::string_view code) { return ErrorCellLabel(ErrorCell(code)); }

PoolWaitTimer::~PoolWaitTimer() {
  // The flag is read when the wait ends, so a wait begun before Enable counts in full if it ends
  // after.
  if (Enabled()) pool_wait.Observe(std::chrono::steady_clock::now() - start_);
}
void CountPoolWaitTimeout() { Add(pool_wait_timeouts); }
void CountConnectionOpen(bool opened) { Add(opened ? connections_opened : connection_failures); }

std::string Render() {
  Exposition out;
  out.Family("tallirow_build_info", "gauge", "Always 1; the labels name the running build.");
  // The value is typed because a plain 1 would fit the double and the integer overload equally
  // well and not compile.
  out.Sample("tallirow_build_info", {{"version", BuildVersion()}, {"commit", BuildCommit()}},
             std::uint64_t{1});
  Registry& reg = Reg();
  std::vector<ReaderFamily> readers;
  {
    std::lock_guard lock(reg.mu);
    WriteRequests(out, reg);
    WriteCounters(out, reg.counters);
    readers = reg.readers;  // read outside the lock: a reader takes its owner's locks
  }
  WritePoolWaits(out);
  WriteDatabase(out);
  WriteReaders(out, readers);
  WriteProcessMetrics(out);
  return out.text();
}

}  // namespace metrics
