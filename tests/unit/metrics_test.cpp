/*
 * Checks metrics through the text a scrape would return: number and label formatting, cumulative
 * histogram buckets, database error classes, request counters, process figures and the HTTP
 * listener. Most tests build or render that text and pick single series out of it with
 * SampleValue. Counters behind metrics::Render are shared by the whole process and keep their
 * values between tests, so the tests compare against an earlier reading, use names of their own,
 * or only ask for a lower bound. Tests that count into the shared metrics call metrics::Enable
 * first.
 */
#include "metrics/metrics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/pool_metrics.h"
#include "http/load.h"
#include "http/router.h"
#include "http_server_util.h"
#include "http_test_util.h"
#include "metrics/exposition.h"
#include "metrics/histogram.h"
#include "metrics/listener.h"
#include "metrics/process.h"

namespace {

using namespace std::chrono_literals;
using http::bhttp::verb;

// The value of the sample whose series (name and labels, as written) is `series`; -1 when
// the scrape has no such line.
double SampleValue(const std::string& text, std::string_view series) {
  // The newline in front ties the match to the start of a line and the space behind it to the end
  // of the series. So `x_total` matches neither `x_total{a="1"}` nor a longer name that ends the
  // same way. The text gets a newline in front too, or its first line could not be found.
  const std::string key = "\n" + std::string(series) + " ";
  const std::size_t at = ("\n" + text).find(key);
  // The counts and sizes read here are not negative, so -1 tells a missing series from one at
  // zero, and a check for at least 0 is a check that the series exists.
  if (at == std::string::npos) return -1;
  // `at` counts in the text with the extra newline, so the offset in `text` is one less. For
  // series `a` in "a 5\n" the key has 3 characters and is found at 0, so parsing starts at offset
  // 2, the "5", and std::stod stops at the line end.
  return std::stod(text.substr(at + key.size() - 1));
}

// In label values the backslash, the double quote and the newline are escaped, while tabs and
// UTF-8 bytes pass unchanged. Help text must escape the backslash and the newline too, since a raw
// line break would end the comment line early.
TEST(MetricsExposition, EscapesLabelValuesAndFormatsNumbers) {
  const struct {
    std::string_view in, out;
  } labels[] = {
      {"plain /api/v1/:id", "plain /api/v1/:id"},
      {R"(say "hi")", R"(say \"hi\")"},
      {R"(C:\path)", R"(C:\\path)"},
      {"two\nlines", R"(two\nlines)"},
      {"ünï\tcode", "ünï\tcode"},
  };
  for (const auto& c : labels) EXPECT_EQ(metrics::EscapeLabelValue(c.in), c.out) << c.in;

  // Whole numbers carry no decimal point, and 123456789 must keep all its digits, which the six
  // significant digits of a default stream would lose.
  const struct {
    double in;
    std::string_view out;
  } values[] = {{0.0005, "0.0005"},
                {1, "1"},
                {2.5, "2.5"},
                {10, "10"},
                {123456789, "123456789"},
                {1e21, "1e+21"},
                {2e-7, "2e-07"},
                {std::numeric_limits<double>::infinity(), "+Inf"},
                {-std::numeric_limits<double>::infinity(), "-Inf"},
                {std::nan(""), "NaN"}};
  for (const auto& c : values) EXPECT_EQ(metrics::FormatValue(c.in), c.out);

  metrics::Exposition out;
  out.Family("x_total", "counter", "Help with a \\ and a\nline.");
  out.Sample("x_total", {{"a", "1"}, {"b", "q\""}}, std::uint64_t{3});
  // Without labels the braces are left out as well.
  out.Sample("x_total", {}, 0.25);
  EXPECT_EQ(out.text(),
            "# HELP x_total Help with a \\\\ and a\\nline.\n"
            "# TYPE x_total counter\n"
            "x_total{a=\"1\",b=\"q\\\"\"} 3\n"
            "x_total 0.25\n");
}

TEST(MetricsExposition, HistogramBucketsAreCumulativeAndEndInInf) {
  metrics::Histogram h;
  h.Observe(500us);  // on the first bound: in its bucket
  h.Observe(600us);  // the next one
  h.Observe(3s);     // between 2.5 and 5
  h.Observe(11s);    // above every bound
  h.Observe(-1ms);   // a clock step backwards counts as zero
  metrics::Exposition out;
  out.Histogram("d_seconds", {{"route", "/r"}}, h.Snapshot());
  const std::string& text = out.text();
  // Each count includes the smaller buckets. 500us and the clamped -1ms give 2 at 0.0005, 600us
  // makes it 3 from 0.001 on, 3s makes it 4 from 5 on, and 11s appears only in +Inf, which
  // therefore equals the total of 5.
  const struct {
    std::string_view le;
    double count;
  } buckets[] = {{"0.0005", 2}, {"0.001", 3}, {"0.0025", 3}, {"1", 3},
                 {"2.5", 3},    {"5", 4},     {"10", 4},     {"+Inf", 5}};
  for (const auto& b : buckets) {
    // The `le` label comes after the labels the caller passed, and the key has to spell that order
    // because SampleValue compares text.
    EXPECT_EQ(SampleValue(text, "d_seconds_bucket{route=\"/r\",le=\"" + std::string(b.le) + "\"}"),
              b.count)
        << b.le;
  }
  // 0.0005 + 0.0006 + 3 + 11 = 14.0011. The negative observation adds nothing; taken as it is, it
  // would lower the sum to 14.0001.
  EXPECT_NEAR(SampleValue(text, "d_seconds_sum{route=\"/r\"}"), 14.0011, 1e-9);
  EXPECT_EQ(SampleValue(text, "d_seconds_count{route=\"/r\"}"), 5);
  // Bounds in order, +Inf last.
  EXPECT_LT(text.find("le=\"0.0005\""), text.find("le=\"0.001\""));
  EXPECT_LT(text.find("le=\"10\""), text.find("le=\"+Inf\""));
}

// The class becomes a label value, so the set has to stay small or each new code would open a new
// series. Five-character codes shrink to their first two digits, a few numbers are kept whole, and
// other numbers of up to four digits fall to their thousand: 1064 gives 1xxx and 42 gives 0xxx. An
// empty code is "none", and the remaining shapes are "other".
TEST(MetricsDatabase, ErrorCodesMapToABoundedClassSet) {
  metrics::Enable();
  const struct {
    std::string_view code, label;
  } cases[] = {
      {"40P01", "40"},  {"23505", "23"},    {"57014", "57"},
      {"08006", "08"},                                         // SQLSTATE classes
      {"1213", "1213"}, {"1205", "1205"},   {"2013", "2013"},  // numbers kept
      {"1064", "1xxx"}, {"2055", "2xxx"},   {"4025", "4xxx"},
      {"42", "0xxx"},  // by thousand
      {"", "none"},     {"ab123", "other"}, {"123456", "other"},
      {"12a", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(metrics::DbErrorClass(c.code), c.label) << c.code;

  // Renders afresh on each call, so the same lambda serves for the reading before and the one
  // after.
  const auto count = [] {
    return SampleValue(metrics::Render(), "tallirow_db_errors_total{class=\"53\"}");
  };
  // The class may not be listed before its first error. SampleValue then gives -1, which has to
  // count as 0 for the comparison below.
  const double before = std::max(0.0, count());
  // Only this error may count. The next one carries the same code but is not of the database kind,
  // and a not-found result is no database failure, so the total rises by 1 and not by 2 or 3.
  metrics::CountDbError({"too many connections", common::ErrorKind::kDatabase, "53300"});
  metrics::CountDbError({"context canceled", common::ErrorKind::kGeneric, "53300"});
  metrics::CountDbError(common::Error::NotFound());
  EXPECT_EQ(count(), before + 1);
}

TEST(MetricsRequests, CountedByRoutePatternOrUnmatched) {
  metrics::Enable();
  http::Router router;
  router.SetDebug(false);
  // Item 0 answers 503 and the others 200, so one route pattern yields two series that differ only
  // in their code.
  router.Handle(verb::get, "/metrics-test/items/:id", {[](http::Context& c) {
                  c.Write(c.Param("id") == "0" ? 503 : 200, "text/plain", "ok");
                }});
  const std::string ok =
      "tallirow_http_requests_total{method=\"GET\",route=\"/metrics-test/items/:id\",code=\"200\"}";
  const std::string busy =
      "tallirow_http_requests_total{method=\"GET\",route=\"/metrics-test/items/:id\",code=\"503\"}";
  const std::string unmatched =
      "tallirow_http_requests_total{method=\"PATCH\",route=\"unmatched\",code=\"404\"}";
  // The duration series has no code label, so it gathers the 200s and the 503 of the route in one
  // count.
  const std::string duration =
      "tallirow_http_request_duration_seconds_count{method=\"GET\",route=\"/metrics-test/items/"
      ":id\"}";
  const std::string before = metrics::Render();
  // A registered route is listed before its first request, so rate() sees it from zero.
  EXPECT_EQ(SampleValue(before, duration), 0);

  // Two requests end in 200, one in 503 and one finds no route. The quotes in the second one's
  // query would show up in a label if the raw target were used.
  router.Serve(http_test::MakeRequest(verb::get, "/metrics-test/items/7"));
  router.Serve(http_test::MakeRequest(verb::get, "/metrics-test/items/8?x=\"1\""));
  router.Serve(http_test::MakeRequest(verb::get, "/metrics-test/items/0"));
  router.Serve(http_test::MakeRequest(verb::patch, "/metrics-test/nowhere/1"));
  const std::string after = metrics::Render();
  // Exact counts hold as long as nothing else in the process has requested this pattern. The
  // unmatched series is open to other tests, so it is compared with the earlier reading.
  EXPECT_EQ(SampleValue(after, ok), 2);
  EXPECT_EQ(SampleValue(after, busy), 1);
  EXPECT_EQ(SampleValue(after, duration), 3);
  EXPECT_EQ(SampleValue(after, unmatched), std::max(0.0, SampleValue(before, unmatched)) + 1);
  // The raw path never becomes a label.
  EXPECT_EQ(after.find("/metrics-test/items/7"), std::string::npos);
  EXPECT_EQ(after.find("/metrics-test/nowhere"), std::string::npos);
}

TEST(MetricsRender, FamiliesAreListedAtZeroAndEachFamilyOnce) {
  metrics::Enable();
  // Being static, the counters exist once per process and keep their counts if the test runs again
  // in it, which is why the counts below are lower bounds.
  static metrics::Counter outcomes("test_outcomes_total", "Outcomes of a test.", "result",
                                   {"kept", "lost"});
  static metrics::Counter plain("test_plain_total", "A plain counter.");
  // The argument is an index into the label values, so 1 means "lost". "kept" is never raised and
  // still has to be listed, at 0.
  outcomes.Add(1);
  plain.Add();
  db::ExposePoolMetrics();
  http::ExposeLoadMetrics();
  http::ExposeLoadMetrics();  // twice lists each sample once
  const std::string text = metrics::Render();
  EXPECT_EQ(SampleValue(text, "test_outcomes_total{result=\"kept\"}"), 0);
  EXPECT_GE(SampleValue(text, "test_outcomes_total{result=\"lost\"}"), 1);
  EXPECT_GE(SampleValue(text, "test_plain_total"), 1);
  for (std::string_view series :
       {"tallirow_db_pool_connections{state=\"idle\"}",
        "tallirow_db_pool_connections{state=\"in_use\"}",
        "tallirow_http_connections_refused_total{reason=\"budget\"}",
        "tallirow_http_connections_refused_total{reason=\"overload\"}",
        "tallirow_db_tx_retries_total", "tallirow_db_tx_ended_total",
        "tallirow_blocking_queue_length", "tallirow_db_pool_wait_seconds_count",
        "process_resident_memory_bytes", "process_open_fds", "process_cpu_seconds_total"}) {
    EXPECT_GE(SampleValue(text, series), 0) << series;
  }
  // The bound is 1 MiB and guards the unit: a process of 20 MiB reported in kilobytes would give
  // 20480 and fail.
  EXPECT_GT(SampleValue(text, "process_resident_memory_bytes"), 1 << 20);
  const double started = SampleValue(text, "process_start_time_seconds");
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The start time has to be in seconds since the Unix epoch. The window runs from a day ago to
  // one second ahead, which leaves room for rounding.
  EXPECT_GT(started, now - 24 * 3600);
  EXPECT_LE(started, now + 1);
  // Walks the TYPE lines and looks for a second one with the same name further down. "# TYPE " has
  // 7 characters, so the name runs from `at + 7` to the next space. The space after the name in
  // the search keeps `x` from matching `x_total`.
  for (std::size_t at = text.find("# TYPE "); at != std::string::npos;
       at = text.find("# TYPE ", at + 1)) {
    const std::string name = text.substr(at + 7, text.find(' ', at + 7) - at - 7);
    EXPECT_EQ(text.find("# TYPE " + name + " ", at + 1), std::string::npos) << name;
  }
  EXPECT_NE(text.find("tallirow_build_info{version=\""), std::string::npos);
}

TEST(MetricsProcess, StatLineFieldsAfterACommandNameWithParentheses) {
  // pid (comm) state, then fields 4 to 23: utime is 14, stime 15, starttime 22, vsize 23.
  const std::string line =
      "42 (a) b (c) S 1 42 42 0 -1 4194560 100 0 0 0 700 300 0 0 20 0 3 0 5000 123456789 250";
  // The command name here is `a) b (c`, so fields can only be counted from the last closing
  // parenthesis. CPU ticks are user plus system time, 700 + 300 = 1000.
  const metrics::ProcStat stat = metrics::ParseProcStat(line);
  ASSERT_TRUE(stat.ok);
  EXPECT_EQ(stat.cpu_ticks, 1000);
  EXPECT_EQ(stat.start_ticks, 5000);
  EXPECT_EQ(stat.virtual_bytes, 123456789);
  // A line that ends before the needed fields, or has no parenthesis at all, has to be reported
  // through `ok` and not as zeros.
  EXPECT_FALSE(metrics::ParseProcStat("42 (cut short) S 1 2").ok);
  EXPECT_FALSE(metrics::ParseProcStat("no parenthesis").ok);
}

TEST(MetricsListener, ServesMetricsOnItsOwnPortAndNothingElse) {
  // The host may be left out but the port may not. These addresses are only resolved, not listened
  // on, so port 9222 need not be free.
  const struct {
    std::string_view text;
    bool ok;
  } addresses[] = {{"127.0.0.1:0", true},
                   {"[::1]:9222", true},
                   {":9222", true},
                   {"127.0.0.1", false},
                   {"127.0.0.1:http-nope", false}};
  for (const auto& a : addresses) {
    EXPECT_EQ(metrics::ResolveListenAddress(a.text).ok(), a.ok) << a.text;
  }
  EXPECT_FALSE(metrics::Listener::Start("127.0.0.1:nope").ok());

  // Port 0 lets the system choose a free port, and port() tells which one it was.
  auto listener = metrics::Listener::Start("127.0.0.1:0");
  ASSERT_TRUE(listener.ok()) << listener.error().message;
  const unsigned short port = (*listener)->port();
  ASSERT_NE(port, 0);
  // One connection carries all three requests, so the later two also show that it stays open after
  // an answer and after a refusal.
  http_test::RawClient client(port);
  ASSERT_TRUE(client.connected());
  client.Send("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  auto res = client.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200);
  EXPECT_EQ((*res)[http::bhttp::field::content_type], "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(res->body().find("# TYPE tallirow_http_requests_total counter"), std::string::npos);
  // Keep-alive holds; other paths and methods are refused.
  client.Send("POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  res = client.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 405);
  client.Send("GET /api/v1/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  res = client.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 404);
  EXPECT_FALSE(client.Read());  // closed as asked

  // A second listener on the same port is refused at start.
  EXPECT_FALSE(metrics::Listener::Start("127.0.0.1:" + std::to_string(port)).ok());
}

}  // namespace
