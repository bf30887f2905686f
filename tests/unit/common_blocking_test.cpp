#include <gtest/gtest.h>

#include <thread>

#include "common/blocking.h"
#include "http/server.h"
#include "http_server_util.h"
#include "secret/password.h"

namespace {

using http::bhttp::verb;

class BlockingCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void TearDown() override {
    common::SetEventLoopThread(false);
    common::EnableBlockingCheck(false);
  }
};

TEST_F(BlockingCheckTest, BlockingOnAnEventLoopThreadEndsTheProcessNamingTheWork) {
  common::EnableBlockingCheck(true);
  common::DeclareBlocking("bcrypt");  // not a loop thread: allowed
  EXPECT_DEATH(
      {
        common::SetEventLoopThread(true);
        common::DeclareBlocking("bcrypt");
      },
      "blocking work \\(bcrypt\\) on an event-loop thread");
  common::EnableBlockingCheck(false);
  common::SetEventLoopThread(true);
  common::DeclareBlocking("bcrypt");  // the check is off: allowed
}

// A route marked to run on the loop whose handler hashes a password takes the server down
// in a build with the check on, at the first request: the route table's flag cannot lie.
TEST_F(BlockingCheckTest, ARouteMarkedInlineThatBlocksIsCaught) {
  const auto serve_one_request = [](bool marked_inline) {
    common::EnableBlockingCheck(true);
    http::Router router;
    router.SetDebug(false);
    router.Handle(verb::get, "/hash", {[](http::Context& c) {
                    (void)secret::HashPassword("kata sandi");
                    c.Write(200, "text/plain", "hashed");
                  }},
                  {.runs = marked_inline ? http::Runs::kInline : http::Runs::kWorker});
    http::ServerOptions options;
    options.io_threads = 1;
    options.worker_threads = 1;
    options.handle_signals = false;
    http::Server server(router, options);
    if (!server.Listen("0").ok()) return false;
    std::thread loop([&] { server.Run(); });
    http_test::RawClient client(server.port());
    client.Send("GET /hash HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto res = client.Read();
    server.Stop();
    loop.join();
    return res && res->body() == "hashed";
  };
  EXPECT_TRUE(serve_one_request(false));
  EXPECT_DEATH(serve_one_request(true), "blocking work \\(bcrypt\\) on an event-loop thread");
}

}  // namespace
