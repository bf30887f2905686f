/*
 * Runs a real server with very small budgets and checks what a client sees when connections, body
 * bytes or queue places run out, and which answers come before a body has been read. The fixture
 * registers the routes and supplies the options; each test starts its own server on them and talks
 * to it through raw clients, which can send a header and hold back the body. A gate keeps chosen
 * handlers blocked, so a test can fill a thread, then its queue, and only then probe for the
 * refusal. Timing is settled by waiting for an observed state, such as an interim answer or a
 * queue length, before the next step.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/load.h"
#include "http/router.h"
#include "http_server_util.h"

namespace {

using http::bhttp::verb;
using http_test::RawClient;
using namespace std::chrono_literals;

// Holds handlers until opened, so that a test can fill the threads and queues at will.
class Gate {
 public:
  // Announces its arrival before it blocks, which is what AwaitWaiting relies on. Waiting releases
  // the mutex, so other handlers can enter meanwhile. The ten-second limit lets server threads
  // finish even when a test ends early and does not reach Open.
  void Pass() {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait_for(lock, 10s, [&] { return open_; });
  }
  // The gate stays open afterwards, so a handler that arrives later, for example one that was
  // still queued, passes without blocking.
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Returns true once n handlers in total have entered Pass, or false after five seconds.
  bool AwaitWaiting(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Counts arrivals and is not lowered when a handler leaves, so callers give a running total: 1
  // for the first handler, 2 once another has joined it.
  int waiting_ = 0;
  bool open_ = false;
};

// Extra fields are given as complete lines, each with its own line ending; the final CRLF here is
// the empty line that ends the header.
std::string Get(const std::string& path, const std::string& fields = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n";
}

// Builds the header alone. The caller appends the body, part of it or nothing, so the announced
// length may differ from what is sent.
std::string PostHeader(const std::string& path, std::size_t length,
                       const std::string& fields = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) +
         "\r\n" + fields + "\r\n";
}

// Polls until `done` holds or two seconds passed.
template <class F>
bool Eventually(F done) {
  // The condition is tried before the clock is looked at, so it runs at least once, and a slow
  // condition can take the total past two seconds.
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The handlers capture the fixture, and the server is a local of the test body, so it is destroyed
// before the router, gate and counter it uses.
class BudgetTest : public ::testing::Test {
 protected:
  BudgetTest() {
    router_.SetDebug(false);
    // Marks each answer that has passed through the global handlers, which lets the tests see that
    // early refusals carry it too.
    router_.Use([](http::Context& c) { c.SetHeader("X-Global", "1"); });
    // The count tells how many requests got as far as this handler, whatever the client was sent.
    const auto echo = [this](http::Context& c) {
      ++handled_;
      c.Write(200, "text/plain", c.request().body());
    };
    const auto wait = [this](http::Context& c) {
      gate_.Pass();
      c.Write(200, "text/plain", "waited");
    };
    // Returning without writing lets the chain go on. Abort keeps echo from running after the 401.
    const auto guard = [](http::Context& c) {
      if (c.Header("x-key") == "k") return;
      c.Write(401, "text/plain", "no key");
      c.Abort();
    };
    // Answers 400 and not 413, so that the tests can tell this handler's answer from the default
    // one.
    const auto too_large = [](http::Context& c) { c.Write(400, "text/plain", "too large"); };
    router_.Handle(verb::post, "/echo", {echo}, {.runs = http::Runs::kInline, .body_limit = 100});
    router_.Handle(verb::get, "/wait", {wait});
    router_.Handle(verb::get, "/cpu", {wait}, {.runs = http::Runs::kHashThreads});
    // With header_guards set to 1, the first handler of the list, guard, runs on the header alone;
    // echo waits for the body.
    router_.Handle(verb::post, "/guarded", {guard, echo},
                   {.runs = http::Runs::kInline, .body_limit = 100, .header_guards = 1});
    router_.Handle(verb::get, "/guarded", {guard, echo},
                   {.runs = http::Runs::kInline, .header_guards = 1});
    router_.Handle(verb::post, "/avatar", {guard, echo},
                   {.runs = http::Runs::kInline,
                    .body_limit = 10,
                    .header_guards = 1,
                    .over_limit = too_large});
  }

  // One thread and one queue place per kind of work mean that two requests fill it and a third is
  // refused. The 150 bytes are shared by the bodies in progress: 100 and 40 fit together, 100 and
  // 60 do not.
  http::ServerOptions Options() {
    http::ServerOptions options;
    options.io_threads = 1;
    options.worker_threads = 1;
    options.worker_queue_limit = 1;
    options.cpu_threads = 1;
    options.cpu_queue_limit = 1;
    options.max_body_bytes = 150;
    return options;
  }

  http::Router router_;
  Gate gate_;
  // Atomic because handlers raise it on server threads while the test reads it on its own.
  std::atomic<int> handled_{0};
};

TEST_F(BudgetTest, ConnectionsBeyondTheBudgetAreClosedAtOnceAndCounted) {
  auto options = Options();
  options.max_connections = 2;
  http_test::RunningServer server(router_, options);
  ASSERT_TRUE(server.listening());
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::make_unique<RawClient>(server.port()));
    held.back()->Send(Get("/guarded", "x-key: k\r\n"));
    // A complete answer proves that the server has taken this connection in, so both places are
    // used before the third client tries.
    ASSERT_TRUE(held.back()->Read());
  }
  // The count comes from a free function and not from this server, so only the difference is
  // compared.
  const auto refused_before = http::RefusedConnections();
  RawClient beyond(server.port());
  beyond.Send(Get("/guarded", "x-key: k\r\n"));
  EXPECT_FALSE(beyond.Read());
  EXPECT_EQ(http::RefusedConnections(), refused_before + 1);

  held.pop_back();
  // The server notices the closed connection some time later, so the attempt is repeated, each
  // time on a new connection because a refused one is closed.
  EXPECT_TRUE(Eventually([&] {
    RawClient again(server.port());
    again.Send(Get("/guarded", "x-key: k\r\n"));
    return again.Read().has_value();
  }));
}

TEST_F(BudgetTest, ABodyBeyondTheByteBudgetIsRefusedUnread) {
  http_test::RunningServer server(router_, Options());
  ASSERT_TRUE(server.listening());
  // 100 of the 150 bytes, its body still on its way; the interim answer shows they are taken.
  RawClient holding(server.port());
  holding.Send(PostHeader("/echo", 100, "Expect: 100-continue\r\n"));
  const auto interim = holding.Read();
  ASSERT_TRUE(interim);
  ASSERT_EQ(interim->result_int(), 100u);
  // Only 3 bytes have arrived, yet the whole announced 100 stay reserved.
  holding.Send("abc");

  RawClient refused(server.port());
  refused.Send(PostHeader("/echo", 60));  // the body is never sent: the answer must not wait
  const auto busy = refused.Read();
  ASSERT_TRUE(busy);
  // 100 held and 60 announced make 160, over the 150 allowed.
  EXPECT_EQ(busy->result_int(), 503u);
  EXPECT_EQ((*busy)[http::bhttp::field::retry_after], "1");
  EXPECT_EQ((*busy)["X-Global"], "1");
  // The announced body was not read, so the connection cannot be used for another request.
  EXPECT_FALSE(busy->keep_alive());
  EXPECT_TRUE(refused.PeerClosed());

  RawClient fits(server.port());
  // 100 and 40 make 140, which fits; the refused 60 bytes must not have stayed reserved.
  fits.Send(PostHeader("/echo", 40) + std::string(40, 'b'));
  const auto small = fits.Read();
  ASSERT_TRUE(small);
  EXPECT_EQ(small->result_int(), 200u);

  holding.Send(std::string(97, 'a'));  // the first body ends; its bytes come back
  ASSERT_TRUE(holding.Read());
  RawClient later(server.port());
  // These 60 bytes were too many before and fit now only because the first 100 were given back.
  later.Send(PostHeader("/echo", 60) + std::string(60, 'c'));
  const auto after = later.Read();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->result_int(), 200u);
  // The holding, fits and later requests ran; the refused one did not reach the handler.
  EXPECT_EQ(handled_, 3);
}

// Each refusal is read while the gate is still shut: a refused request that had been queued
// instead would only be answered after it opens.
TEST_F(BudgetTest, AFullQueueIsAnsweredAtOnceAndLeavesTheOtherQueueAlone) {
  http_test::RunningServer server(router_, Options());
  ASSERT_TRUE(server.listening());
  // A failed ASSERT ends only this lambda, not the test, and needs it to return nothing.
  auto expect_busy = [&](const char* path) {
    RawClient refused(server.port());
    refused.Send(Get(path));
    const auto busy = refused.Read();
    ASSERT_TRUE(busy) << path;
    EXPECT_EQ(busy->result_int(), 503u) << path;
    EXPECT_EQ((*busy)[http::bhttp::field::retry_after], "1") << path;
    EXPECT_TRUE(busy->keep_alive()) << path;  // the request was whole: the connection goes on
  };

  // The one worker busy and one request waiting fill the blocking queue.
  RawClient running(server.port());
  running.Send(Get("/wait"));
  // The first request must be on the worker before the second is sent, or the two could not be
  // told apart as running and queued.
  ASSERT_TRUE(gate_.AwaitWaiting(1));
  RawClient queued(server.port());
  queued.Send(Get("/wait"));
  // Send can return before the server has read the request, so the queue length is polled until
  // the request has its place.
  ASSERT_TRUE(Eventually([] { return http::BlockingQueueLength() == 1; }));
  expect_busy("/wait");

  // The cpu-bound route has threads and a queue of its own: it still runs, then fills alike.
  RawClient cpu_running(server.port());
  cpu_running.Send(Get("/cpu"));
  // The total is 2 because the first /wait handler still counts; the queued /wait request has not
  // reached the gate.
  ASSERT_TRUE(gate_.AwaitWaiting(2));
  RawClient cpu_queued(server.port());
  cpu_queued.Send(Get("/cpu"));
  ASSERT_TRUE(Eventually([] { return http::CpuQueueLength() == 1; }));
  expect_busy("/cpu");

  gate_.Open();
  // The queued requests were accepted, so they too must be answered once the gate opens.
  for (RawClient* client : {&running, &queued, &cpu_running, &cpu_queued}) {
    const auto res = client->Read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body(), "waited");
  }
}

TEST_F(BudgetTest, HeaderGuardsAnswerBeforeTheBodyIsRead) {
  http_test::RunningServer server(router_, Options());
  ASSERT_TRUE(server.listening());

  RawClient no_key(server.port());
  no_key.Send(PostHeader("/guarded", 80));  // no body follows: the answer must not wait for it
  const auto refused = no_key.Read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result_int(), 401u);
  EXPECT_EQ(refused->body(), "no key");
  EXPECT_EQ((*refused)["X-Global"], "1");
  EXPECT_FALSE(refused->keep_alive());
  EXPECT_TRUE(no_key.PeerClosed());

  // Without a body the connection goes on.
  RawClient no_body(server.port());
  // Both requests go out in one write. The first is refused but has no body left to read, so the
  // second is still served on the same connection, and the answers come in order.
  no_body.Send(Get("/guarded") + Get("/guarded", "x-key: k\r\n"));
  const auto first = no_body.Read();
  const auto second = no_body.Read();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->result_int(), 401u);
  EXPECT_EQ(second->result_int(), 200u);

  RawClient with_key(server.port());
  with_key.Send(PostHeader("/guarded", 5, "x-key: k\r\n") + "hello");
  const auto admitted = with_key.Read();
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->body(), "hello");
  // Only the two requests that carried the key reached echo.
  EXPECT_EQ(handled_, 2);
}

TEST_F(BudgetTest, ARouteAnswersItsOwnBodiesOverTheLimit) {
  http_test::RunningServer server(router_, Options());
  ASSERT_TRUE(server.listening());
  struct Case {
    const char* name;
    std::string request;
    unsigned status;
    const char* body;
  };
  // Chunk size 20 is hexadecimal, so 32 bytes arrive against a limit of 10, and no closing chunk
  // follows: the answer must not wait for one. The last case announces 500 bytes, over both the
  // route's 100 and the server's 150, and gets 413 rather than 503.
  const std::vector<Case> cases = {
      {"announced length", PostHeader("/avatar", 50, "x-key: k\r\n"), 400, "too large"},
      {"chunks beyond the limit",
       "POST /avatar HTTP/1.1\r\nHost: x\r\nx-key: k\r\nTransfer-Encoding: chunked\r\n\r\n"
       "20\r\n" +
           std::string(32, 'a') + "\r\n",
       400, "too large"},
      {"the guard comes first", PostHeader("/avatar", 50), 401, "no key"},
      {"a route without its own answer", PostHeader("/guarded", 500, "x-key: k\r\n"), 413,
       "413 Request Entity Too Large"},
  };
  for (const Case& c : cases) {
    RawClient client(server.port());
    client.Send(c.request);
    const auto res = client.Read();
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->result_int(), c.status) << c.name;
    EXPECT_EQ(res->body(), c.body) << c.name;
    EXPECT_TRUE(client.PeerClosed()) << c.name;
  }
  EXPECT_EQ(handled_, 0);
}

}  // namespace
