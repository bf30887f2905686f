/*
 * Drives the router in memory, without sockets: a request object goes into Serve and the finished
 * response is examined. Serve first judges the target, then looks for a route, and then answers by
 * handler, by redirect or with 404. Middlewares run before handlers and also for unmatched
 * requests, but not for redirects. The fixture shares one route table among the matching tests,
 * while the pipeline and registration tests build their own routers.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "http/router.h"
#include "http_test_util.h"

namespace {

using http::bhttp::verb;
using http_test::MakeRequest;

// Each handler answers with its own name and the parameters it saw.
http::HandlerFunc Named(std::string name) {
  // Captured by value, because the handler runs long after `name` has gone out of scope.
  return [name](http::Context& c) {
    std::string body = name;
    // Just these two parameter names are reported, and an empty one is left out, so
    // "/api/v1/users/42" answers "user id=42".
    for (const char* p : {"id", "filepath"}) {
      if (!c.Param(p).empty()) body += std::string(" ") + p + "=" + std::string(c.Param(p));
    }
    c.Write(200, "text/plain", body);
  };
}

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    router_.SetDebug(false);
    // The counter and the header show whether the chain ran. GoogleTest builds a new fixture for
    // each test, so the count starts at 0.
    router_.Use([this](http::Context& c) {
      middleware_runs_++;
      c.SetHeader("X-Global", "1");
    });
    router_.Handle(verb::get, "/api/v1/", {Named("index")});
    router_.Handle(verb::get, "/api/v1/users/", {Named("users")});
    router_.Handle(verb::get, "/api/v1/users/:id", {Named("user")});
    router_.Handle(verb::put, "/api/v1/users/:id", {Named("update")});
    router_.Handle(verb::post, "/api/v1/vote/", {Named("store")});
    router_.Handle(verb::post, "/api/v1/vote/submit_vote", {Named("submit")});
    router_.Handle(verb::get, "/api/v1/vote/accountsc", {Named("accounts")});
    // The double slash is deliberate input: registration cleans it, and the tests reach this route
    // at "/api/v1/template/".
    router_.Handle(verb::get, "/api/v1//template/*filepath", {Named("file")});
    router_.Handle(verb::get, "/health", {Named("health")});
  }

  http::Response Serve(verb method, const std::string& target) {
    return router_.Serve(MakeRequest(method, target));
  }

  http::Router router_;
  int middleware_runs_ = 0;
};

TEST_F(RouterTest, MatchesExactParamAndCatchAll) {
  struct Case {
    verb method;
    std::string target, body;
  };
  // The query takes no part in matching, and %20 is decoded before the handler sees it. A
  // catch-all value keeps its leading slash and inner double slashes, so "/api/v1/template/" gives
  // "/" and not an empty value.
  const std::vector<Case> cases = {
      {verb::get, "/api/v1/", "index"},
      {verb::get, "/api/v1/users/", "users"},
      {verb::get, "/api/v1/users/42?x=1", "user id=42"},
      {verb::get, "/api/v1/users/a%20b", "user id=a b"},
      {verb::put, "/api/v1/users/7", "update id=7"},
      {verb::post, "/api/v1/vote/", "store"},
      {verb::post, "/api/v1/vote/submit_vote", "submit"},
      {verb::get, "/api/v1/vote/accountsc", "accounts"},
      {verb::get, "/api/v1/template/app.js", "file filepath=/app.js"},
      {verb::get, "/api/v1/template/a/b//c.css", "file filepath=/a/b//c.css"},
      {verb::get, "/api/v1/template/", "file filepath=/"},
      {verb::get, "/health", "health"},
  };
  for (const auto& c : cases) {
    const auto res = Serve(c.method, c.target);
    EXPECT_EQ(res.result_int(), 200u) << c.target;
    EXPECT_EQ(res.body(), c.body) << c.target;
    EXPECT_EQ(res["X-Global"], "1") << c.target;
  }
}

TEST_F(RouterTest, TrailingSlashRedirectsWithoutMiddleware) {
  struct Case {
    verb method;
    std::string target;
    unsigned status;
    std::string location;
  };
  // The redirect adds or removes the final slash, whichever leads to a registered route, and
  // carries the query along. GET gets 301. POST and PUT get 307, which obliges the client to
  // repeat the same method and body.
  const std::vector<Case> cases = {
      {verb::get, "/api/v1", 301, "/api/v1/"},
      {verb::get, "/api/v1/users?page=2", 301, "/api/v1/users/?page=2"},
      {verb::get, "/api/v1/users/5/", 301, "/api/v1/users/5"},
      {verb::get, "/health/", 301, "/health"},
      {verb::post, "/api/v1/vote", 307, "/api/v1/vote/"},
      {verb::put, "/api/v1/users/5/", 307, "/api/v1/users/5"},
      {verb::get, "/api/v1/template", 301, "/api/v1/template/"},
  };
  for (const auto& c : cases) {
    const auto res = Serve(c.method, c.target);
    EXPECT_EQ(res.result_int(), c.status) << c.target;
    EXPECT_EQ(res[http::bhttp::field::location], c.location) << c.target;
    // Looking up a header that is not there gives an empty string, so this shows that the
    // middleware did not run.
    EXPECT_EQ(res["X-Global"], "") << c.target;
  }
  EXPECT_EQ(middleware_runs_, 0);
  // Just the GET redirect has an HTML body; the POST one is empty.
  EXPECT_EQ(Serve(verb::get, "/api/v1").body(), "<a href=\"/api/v1/\">Moved Permanently</a>.\n\n");
  EXPECT_EQ(Serve(verb::post, "/api/v1/vote").body(), "");
}

TEST_F(RouterTest, UnmatchedRunsMiddlewaresThen404) {
  struct Case {
    verb method;
    std::string target;
  };
  // A path that exists for another method still counts as unmatched, HEAD is not served by the GET
  // route, and letter case matters.
  const std::vector<Case> cases = {
      {verb::get, "/nope"},     {verb::delete_, "/api/v1/users/"},  // no 405
      {verb::head, "/api/v1/"}, {verb::post, "/api/v1/users/5"},   {verb::get, "/api/v1/users/5/x"},
      {verb::get, "/API/V1/"},  {verb::options, "/api/v1/"},
  };
  for (const auto& c : cases) {
    const auto res = Serve(c.method, c.target);
    EXPECT_EQ(res.result_int(), 404u) << c.target;
    EXPECT_EQ(res.body(), "404 page not found") << c.target;
    EXPECT_EQ(res[http::bhttp::field::content_type], "text/plain") << c.target;
    EXPECT_EQ(res["X-Global"], "1") << c.target;
  }
  // Together with the header check above, this shows one run per request: 7 cases, 7 runs.
  EXPECT_EQ(middleware_runs_, static_cast<int>(cases.size()));
}

TEST(RouterPipelineTest, AbortStopsTheChainAndMiddlewareMayAnswerUnmatched) {
  http::Router router;
  router.SetDebug(false);
  // Runs although no OPTIONS route exists, which is what lets a middleware answer a preflight for
  // an arbitrary path.
  router.Use([](http::Context& c) {
    if (c.request().method() == verb::options) {
      c.Write(204, "", "");
      c.Abort();
    }
  });
  bool handler_ran = false;
  auto guard = [](http::Context& c) {
    if (c.Header("x-api-key").empty()) {
      c.Write(400, "application/json", "{}");
      // Writing an answer does not end the chain; Abort does. Without it the handler after the
      // guard would still run.
      c.Abort();
    }
  };
  router.Handle(verb::get, "/guarded", {guard, [&](http::Context&) { handler_ran = true; }});
  EXPECT_EQ(router.Serve(MakeRequest(verb::get, "/guarded")).result_int(), 400u);
  EXPECT_FALSE(handler_ran);
  // The header name matches in either case. The handler writes nothing, so the 200 is the default
  // status.
  EXPECT_EQ(
      router.Serve(MakeRequest(verb::get, "/guarded", "", "", {{"X-API-KEY", "k"}})).result_int(),
      200u);
  EXPECT_TRUE(handler_ran);
  const auto preflight = router.Serve(MakeRequest(verb::options, "/anything"));
  EXPECT_EQ(preflight.result_int(), 204u);
  EXPECT_EQ(preflight.body(), "");
}

TEST(RouterPipelineTest, PanicAnswers500AndTheNextRequestIsServed) {
  http::Router router;
  router.SetDebug(false);
  router.Use([](http::Context& c) { c.SetHeader("X-Cors", "yes"); });
  router.Handle(verb::get, "/boom", {[](http::Context&) { throw std::runtime_error("boom"); }});
  // Throws an int after answering, so the router has to catch more than std::exception. The answer
  // already written must stay instead of turning into a 500.
  router.Handle(verb::get, "/late", {[](http::Context& c) {
                  c.Write(200, "text/plain", "done");
                  throw 42;
                }});
  router.Handle(verb::get, "/ok", {[](http::Context& c) { c.Write(200, "text/plain", "ok"); }});
  const auto boom = router.Serve(MakeRequest(verb::get, "/boom"));
  EXPECT_EQ(boom.result_int(), 500u);
  EXPECT_EQ(boom.body(), "");
  // Headers set before the throw survive into the 500 answer.
  EXPECT_EQ(boom["X-Cors"], "yes");
  EXPECT_EQ(router.Serve(MakeRequest(verb::get, "/late")).body(), "done");  // already written
  EXPECT_EQ(router.Serve(MakeRequest(verb::get, "/ok")).body(), "ok");
}

TEST(RouterRegistrationTest, CleansPatternsAndRefusesClashes) {
  http::Router router;
  router.SetDebug(false);
  // An empty handler list is enough here, as these routes are looked up and never served.
  router.Handle(verb::get, "/a//b/./c/", {});
  EXPECT_EQ(router.routes().back()->pattern, "/a/b/c/");
  EXPECT_EQ(router.Find(verb::get, "/a/b/c/").kind, http::Match::Kind::kFound);
  router.Handle(verb::get, "/u/:id", {});
  // Two names for the parameter in one position clash even though the full patterns differ. The
  // next two lines refuse an exact repeat and a catch-all that is not the last segment.
  EXPECT_THROW(router.Handle(verb::get, "/u/:name/x", {}), std::invalid_argument);
  EXPECT_THROW(router.Handle(verb::get, "/u/:id", {}), std::invalid_argument);
  EXPECT_THROW(router.Handle(verb::get, "/f/*rest/more", {}), std::invalid_argument);
  router.Handle(verb::get, "/u/me", {});  // a static segment beside a parameter is fine
  // The static segment wins although "/u/:id" was registered first, so registration order does not
  // decide.
  EXPECT_EQ(router.Find(verb::get, "/u/me").route->pattern, "/u/me");
  EXPECT_EQ(router.Find(verb::get, "/u/you").route->pattern, "/u/:id");
}

// A decoded path reaches file names and the log: a control byte in it would cut or forge them.
// White space that ends the path is not judged: the template handler trims it.
TEST(RouterPipelineTest, RejectsUndecodableTargetsAndControlBytes) {
  http::Router router;
  router.SetDebug(false);
  router.Handle(verb::get, "/t/*filepath", {Named("file")});
  // "/a%zz" matches no route and still gets 400 rather than 404, so the target is judged before
  // routing. In "/t/app.js%00%09" the tab ends the path but the NUL before it does not count as
  // white space, so the target is refused. A tab at the start of a name is refused too.
  for (const char* target :
       {"/a%zz", "/t/app.js%00.png", "/t/%0aa", "/t/a%1fb", "/t/%7f", "http://h/t/%00",
        "/t/app.js%00", "/t/app.js%00%09", "/t/%09app.js", "/t/a%0ab.js", "/t/app.js%1f%20"}) {
    EXPECT_EQ(router.Serve(MakeRequest(verb::get, target)).result_int(), 400u) << target;
  }
  EXPECT_EQ(router.Serve(MakeRequest(verb::get, "/t/caf%C3%A9%20x")).body(),
            "file filepath=/caf\xC3\xA9 x");
  // White space at the end passes the check and reaches the handler untrimmed, so a handler that
  // wants a plain name has to trim it.
  EXPECT_EQ(router.Serve(MakeRequest(verb::get, "/t/app.js%09%0D%0A%0B%0C%20")).body(),
            "file filepath=/app.js\t\r\n\v\f ");
  EXPECT_EQ(router.Serve(MakeRequest(verb::get, "/t/%0a")).body(), "file filepath=/\n");
}

}  // namespace
