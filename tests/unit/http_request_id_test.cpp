/*
 * Covers how a request gets its id and what the request log shows of it. An id sent by the client
 * is cleaned and used if something is left; otherwise a fresh one is made. The router puts the
 * result on its answers, and the log line ends with it. Queries pass through a mask that hides the
 * values of credential parameters.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "http/request_id.h"
#include "http/request_log.h"
#include "http/router.h"
#include "http_test_util.h"

namespace {

using http::bhttp::verb;

// Unwanted bytes are removed rather than causing a refusal, so text on either side of them joins
// up. Of 100 characters the first 64 stay. A value with nothing visible becomes empty, which
// RequestIdFor treats like a missing id.
TEST(RequestIdTest, ClientIdsKeepOnlyVisibleAsciiUpToTheLimit) {
  const struct {
    std::string sent, kept;
  } cases[] = {
      {"abc-123", "abc-123"},
      {"  padded\t", "padded"},
      {"with spaces and\r\nbreaks", "withspacesandbreaks"},
      {"caf\xc3\xa9\x7f:1", "caf:1"},
      {std::string(100, 'x'), std::string(64, 'x')},
      {"\xc3\xa9\x01 ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(http::CleanRequestId(c.sent), c.kept) << c.sent;
}

TEST(RequestIdTest, FreshIdsAreHexAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = http::NewRequestId();
    ASSERT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}"))) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
  // Cleaning leaves nothing of these two control bytes, so the 16 characters are a generated id.
  EXPECT_EQ(http::RequestIdFor("\x01\x02").size(), 16u);
  EXPECT_EQ(http::RequestIdFor("mine"), "mine");
}

// The parameter name decides, compared after percent-decoding and without regard to case, but it
// is logged as sent: "tok%65n" reads as "token". A name that cannot be decoded, "pass%zz", is
// masked as well. A semicolon separates parameters like "&". A name without "=" has no value to
// hide, and "passenger" stays because it is a value.
TEST(RequestLogTest, CredentialsInTheQueryAreMasked) {
  const struct {
    std::string query, logged;
  } cases[] = {
      {"page=2&limit=5", "page=2&limit=5"},
      {"token=eyJhbGc.x.y", "token=***"},
      {"a=1&token=t&b=2&password=p&access_token=z",
       "a=1&token=***&b=2&password=***&access_token=***"},
      {"tok%65n=t", "tok%65n=***"},
      {"%70assword=p&%75ser_pass=q", "%70assword=***&%75ser_pass=***"},
      {"user_pass=a&te_pass=b&TE_PASS=c&client_secret=d&refreshToken=e",
       "user_pass=***&te_pass=***&TE_PASS=***&client_secret=***&refreshToken=***"},
      {"a=1;password=p&b=%zz", "a=1;password=***&b=%zz"},
      {"pass%zz=p&x=1", "pass%zz=***&x=1"},
      {"password=&password", "password=***&password"},
      {"username=passenger&page=1", "username=passenger&page=1"},
      {"token", "token"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::MaskCredentials(c.query), c.logged) << c.query;
}

TEST(RequestLogTest, LineEndsWithTheRequestId) {
  const std::string line =
      http::FormatRequestLog(std::chrono::system_clock::now(), 200, std::chrono::milliseconds(1),
                             "10.0.0.1", "GET", "/api/v1/", "abc-1");
  // Only the tail is compared, as the line also holds the current time.
  EXPECT_TRUE(line.ends_with("GET     \"/api/v1/\" | rid=abc-1")) << line;
}

TEST(RouterRequestIdTest, EveryAnswerCarriesTheIdAndNothingElseChanges) {
  http::Router router;
  router.SetDebug(false);
  router.Handle(verb::get, "/ok/", {[](http::Context& c) { c.Write(200, "text/plain", "ok"); }});
  // No middleware is registered in this test, so the header seen on the answers comes from the
  // router itself.
  const auto with = [](std::string target, std::string id) {
    return http_test::MakeRequest(verb::get, std::move(target), "", "", {{"X-Request-Id", id}});
  };

  const auto ok = router.Serve(with("/ok/", "req-1"));
  EXPECT_EQ(ok.result_int(), 200);
  EXPECT_EQ(ok.body(), "ok");
  EXPECT_EQ(ok["X-Request-Id"], "req-1");
  EXPECT_EQ(router.Serve(with("/missing", "req-2"))["X-Request-Id"], "req-2");
  // The route is "/ok/", so this target is answered by a redirect and no handler runs.
  const auto redirect = router.Serve(with("/ok", "req-3"));
  EXPECT_EQ(redirect.result_int(), 301);
  EXPECT_EQ(redirect["X-Request-Id"], "req-3");

  const auto generated = router.Serve(http_test::MakeRequest(verb::get, "/ok/"));
  EXPECT_TRUE(std::regex_match(std::string(generated["X-Request-Id"]), std::regex("[0-9a-f]{16}")));
}

}  // namespace
