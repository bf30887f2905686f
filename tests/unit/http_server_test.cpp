/*
 * Runs a real server on a free port and talks to it over raw sockets. The fixture registers routes
 * that are fast, slow or waiting for cancellation, starts Run on its own thread, and stops and
 * joins it after the test. One event loop thread serves the connections, so a step that blocks it
 * shows up as a delay elsewhere. The tests cover answer order, size limits, timeouts, cancellation
 * and shutdown, and several rest on the short timeouts set in SetUp.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "http/server.h"
#include "http_server_util.h"

namespace {

using http::bhttp::verb;
using namespace std::chrono_literals;
using http_test::RawClient;

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router_.SetDebug(false);
    const http::RouteOptions inline_route{.runs = http::Runs::kInline};
    router_.Handle(verb::get, "/fast",
                   {[](http::Context& c) { c.Write(200, "text/plain", "fast"); }}, inline_route);
    // Without inline options the handler runs on a worker, so its 150 ms sleep leaves the event
    // loop free.
    router_.Handle(verb::get, "/slow", {[](http::Context& c) {
                     std::this_thread::sleep_for(150ms);
                     c.Write(200, "text/plain", "slow");
                   }});
    // Holds up the only event loop, so that connections wait in the listener's backlog.
    router_.Handle(verb::get, "/stall-loop", {[](http::Context& c) {
                     std::this_thread::sleep_for(300ms);
                     c.Write(200, "text/plain", "stalled");
                   }},
                   inline_route);
    router_.Handle(verb::post, "/upload", {[](http::Context& c) {
                     c.Write(200, "text/plain", std::to_string(c.request().body().size()));
                   }},
                   {.runs = http::Runs::kWorker, .body_limit = 1024});
    router_.Handle(verb::get, "/until-cancelled", {[this](http::Context& c) {
                     const auto deadline = std::chrono::steady_clock::now() + 3s;
                     // The 3 s bound ends the handler even if the cancellation never comes, so a
                     // failing test does not hang in TearDown.
                     while (!c.ctx().cancelled() && std::chrono::steady_clock::now() < deadline) {
                       std::this_thread::sleep_for(10ms);
                     }
                     // Records why the loop ended: true for a cancellation, false when the time
                     // ran out.
                     saw_cancel_ = c.ctx().cancelled();
                     c.Write(200, "text/plain", "done");
                   }});
    http::ServerOptions options;
    options.io_threads = 1;  // so that a stalled connection would show
    options.worker_threads = 4;
    // SlowHeaderDoesNotHoldOtherClients relies on this value twice: the stalled request ends by
    // it, and the other client has to be answered in less time.
    options.read_timeout = 1s;
    options.idle_timeout = 2s;
    options.shutdown_grace = 2s;
    options.header_limit = 2048;
    options.handle_signals = false;
    server_.emplace(router_, options);
    // Port "0" lets the system choose a free one, which port() then reports; test runs in parallel
    // do not collide.
    ASSERT_TRUE(server_->Listen("0").ok());
    // Run blocks until the server has stopped, hence the thread. Its result may be read once that
    // thread is joined.
    thread_ = std::thread([this] { ran_clean_ = server_->Run(); });
  }

  void TearDown() override {
    // Some tests have already called Stop, so a second call has to be harmless. Stop only asks;
    // the join waits for the end.
    server_->Stop();
    thread_.join();
  }

  unsigned short port() const { return server_->port(); }

  // Declared before the server, so it is destroyed after it.
  http::Router router_;
  std::optional<http::Server> server_;
  std::thread thread_;
  // Written on a server thread while the test thread polls it, hence atomic.
  std::atomic<bool> saw_cancel_{false};
  std::atomic<bool> ran_clean_{false};
};

constexpr std::string_view kFast = "GET /fast HTTP/1.1\r\nHost: x\r\n\r\n";

// Connecting fails once the listener is closed; Stop only asks for that.
bool RefusedSoon(unsigned short port) {
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < deadline) {
    // The probe is a temporary, gone at the end of the statement, so a successful try does not
    // leave a connection behind for the server to wait on.
    if (!RawClient(port).connected()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(ServerTest, KeepAliveAndPipelinedRequestsAnswerInOrder) {
  RawClient client(port());
  ASSERT_TRUE(client.connected());
  client.Send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
  auto first = client.Read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body(), "fast");
  EXPECT_TRUE(first->keep_alive());
  EXPECT_FALSE((*first)[http::bhttp::field::date].empty());

  // The slow (worker pool) answer must still come before the fast one sent after it.
  client.Send(
      "GET /slow HTTP/1.1\r\nHost: x\r\n\r\nGET /fast HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /missing HTTP/1.1\r\nHost: x\r\n\r\n");
  // The three requests went out in one send. The slow one takes 150 ms on a worker, so an answer
  // sent as soon as it was ready would put "fast" first.
  auto slow = client.Read();
  auto fast = client.Read();
  auto missing = client.Read();
  ASSERT_TRUE(slow && fast && missing);
  EXPECT_EQ(slow->body(), "slow");
  EXPECT_EQ(fast->body(), "fast");
  EXPECT_EQ(missing->result_int(), 404u);
}

TEST_F(ServerTest, Http10ClosesAndHeadSendsNoBody) {
  RawClient old(port());
  old.Send("GET /fast HTTP/1.0\r\n\r\n");
  auto res = old.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->version(), 10u);
  EXPECT_EQ(res->body(), "fast");
  // HTTP/1.0 without a keep-alive header closes after the answer.
  EXPECT_TRUE(old.PeerClosed());

  RawClient head(port());
  head.Send("HEAD /fast HTTP/1.1\r\nHost: x\r\n\r\nGET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
  auto head_res = head.Read(true);
  ASSERT_TRUE(head_res);
  EXPECT_EQ(head_res->result_int(), 404u);  // HEAD is not mapped to GET
  // The length of "404 page not found", 18 bytes, is announced but not sent. The next read proves
  // it: stray body bytes would stand in front of the second answer and spoil its parsing.
  EXPECT_EQ((*head_res)[http::bhttp::field::content_length], "18");
  auto after = head.Read();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body(), "fast");
}

TEST_F(ServerTest, BodyLimitsAndBadRequests) {
  RawClient big(port());
  // Announces 100000000 bytes and sends 3, so the 413 has to come from the declared length alone,
  // without waiting for the body.
  big.Send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\nabc");
  auto too_large = big.Read();
  ASSERT_TRUE(too_large);
  EXPECT_EQ(too_large->result_int(), 413u);
  EXPECT_TRUE(big.PeerClosed());

  RawClient chunked(port());
  // A chunked body announces no total, so the limit has to be applied to the chunks: 0x800 is 2048
  // bytes against a limit of 1024.
  chunked.Send("POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" +
               std::string(0x800, 'a') + "\r\n0\r\n\r\n");
  auto chunked_res = chunked.Read();
  ASSERT_TRUE(chunked_res);
  EXPECT_EQ(chunked_res->result_int(), 413u);

  RawClient fits(port());
  fits.Send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
  auto ok = fits.Read();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body(), "5");

  RawClient garbage(port());
  garbage.Send("NOT HTTP AT ALL\r\n\r\n");
  auto bad = garbage.Read();
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->result_int(), 400u);

  RawClient huge_header(port());
  // The 4096 padding bytes exceed the header limit of 2048 set in SetUp.
  huge_header.Send("GET /fast HTTP/1.1\r\nX-Big: " + std::string(4096, 'a') + "\r\n\r\n");
  auto too_big = huge_header.Read();
  ASSERT_TRUE(too_big);
  EXPECT_EQ(too_big->result_int(), 431u);
}

TEST_F(ServerTest, ExpectContinueGetsAnInterimAnswer) {
  RawClient client(port());
  // The body is held back until the interim answer arrives. A server that first waited for the 3
  // bytes would leave both sides waiting until the read timeout.
  client.Send(
      "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  auto interim = client.Read();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->result_int(), 100u);
  client.Send("abc");
  auto res = client.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "3");
}

TEST_F(ServerTest, SlowHeaderDoesNotHoldOtherClients) {
  RawClient slow(port());
  // Stops in the middle of a field name, so the server cannot finish this header. With a single
  // event loop, a blocking read here would keep the other client waiting as well.
  slow.Send("GET /fast HTTP/1.1\r\nHo");
  RawClient other(port());
  const auto start = std::chrono::steady_clock::now();
  other.Send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
  auto res = other.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "fast");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // The read timeout ends the stalled request.
  EXPECT_TRUE(slow.PeerClosed());
}

TEST_F(ServerTest, ClientThatLeavesCancelsTheRequest) {
  {
    RawClient leaving(port());
    leaving.Send("GET /until-cancelled HTTP/1.1\r\nHost: x\r\n\r\n");
    // Gives the handler time to start before the end of the scope destroys the client and drops
    // its connection.
    std::this_thread::sleep_for(50ms);
  }
  // Shorter than the handler's own 3 s bound, so the test does not wait for a handler that missed
  // the cancellation.
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!saw_cancel_ && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(saw_cancel_);
}

// A proxy resends no POST on a connection closed under it, so on Stop an idle kept-alive
// connection stays open: its next request is answered with Connection: close, and only one
// that stays quiet is closed, when the grace period (2 s here) runs out.
TEST_F(ServerTest, StopRefusesNewConnectionsAndClosesNoneUnderARequest) {
  const unsigned short bound = port();
  RawClient idle(bound);
  RawClient quiet(bound);
  RawClient busy(bound);
  // One finished request each makes these idle kept-alive connections, not new ones that have yet
  // to send anything.
  for (RawClient* client : {&idle, &quiet}) {
    client->Send(kFast);
    auto res = client->Read();
    ASSERT_TRUE(res && res->keep_alive());
  }
  busy.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  // Lets the slow request reach its handler, so that Stop falls inside its 150 ms.
  std::this_thread::sleep_for(30ms);
  server_->Stop();
  EXPECT_TRUE(RefusedSoon(bound));

  auto slow = busy.Read();
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->body(), "slow");
  // A request in progress is completed, and its answer tells the client that the connection ends.
  EXPECT_FALSE(slow->keep_alive());
  EXPECT_TRUE(busy.PeerClosed());

  // Long enough to notice an early close, yet well within the 2 s grace period, so both
  // connections must still be open.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(idle.OpenAndQuiet());
  EXPECT_TRUE(quiet.OpenAndQuiet());
  idle.Send(kFast);
  auto fast = idle.Read();
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->body(), "fast");
  EXPECT_FALSE(fast->keep_alive());
  EXPECT_TRUE(idle.PeerClosed());
  EXPECT_TRUE(quiet.OpenAndQuiet());

  EXPECT_TRUE(quiet.PeerClosed());  // waits for the end of the grace period
  // Waits for Run to return, because its result is stored only then. The empty thread assigned
  // next is needed since joining a thread twice throws.
  thread_.join();
  thread_ = std::thread([] {});  // TearDown joins again
  EXPECT_TRUE(ran_clean_);       // only idle connections were left: nothing was abandoned
}

TEST_F(ServerTest, ConnectionsWaitingInTheBacklogAtStopAreServed) {
  RawClient staller(port());
  staller.Send("GET /stall-loop HTTP/1.1\r\nHost: x\r\n\r\n");
  // Makes sure that the 300 ms stall has begun. The next connection then cannot be accepted before
  // Stop is called, which is the case under test.
  std::this_thread::sleep_for(50ms);
  // Completed by the kernel while the loop is held up, its request already sent.
  RawClient waiting(port());
  ASSERT_TRUE(waiting.connected());
  waiting.Send(kFast);
  server_->Stop();
  auto res = waiting.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "fast");
  // Served although accepted after Stop, but not kept open for another request.
  EXPECT_FALSE(res->keep_alive());
  ASSERT_TRUE(staller.Read());
}

TEST(ServerListenTest, RefusesPortTextsThatAreNotPorts) {
  http::Router router;
  router.SetDebug(false);
  // Space on either side is refused rather than trimmed, and 99999 lies above the highest port,
  // 65535. Run is not called: Listen reports the failure itself.
  for (const char* bad : {" 8080", "8080 ", "99999", "no-such-service-name"}) {
    http::Server server(router, {});
    EXPECT_FALSE(server.Listen(bad).ok()) << '"' << bad << '"';
  }
}

}  // namespace
