#include <gtest/gtest.h>

#include <thread>

#include "db/mysql/connection.h"
#include "db/pool.h"
#include "db/postgres/connection.h"
#include "http/server.h"
#include "http/static_files.h"
#include "http_server_util.h"
#include "http_test_util.h"
#include "loop/blocking.h"
#include "secret/password.h"
#include "services/storage/http_client.h"

namespace {

using http::bhttp::verb;

class BlockingCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void TearDown() override {
    loop::SetEventLoopThread(false);
    loop::EnableBlockingCheck(false);
  }
};

TEST_F(BlockingCheckTest, BlockingOnAnEventLoopThreadEndsTheProcessNamingTheWork) {
  loop::EnableBlockingCheck(true);
  loop::WillBlock("bcrypt");  // not a loop thread: allowed
  EXPECT_DEATH(
      {
        loop::SetEventLoopThread(true);
        loop::WillBlock("bcrypt");
      },
      "blocking work \\(bcrypt\\) on an event-loop thread");
  loop::EnableBlockingCheck(false);
  loop::SetEventLoopThread(true);
  loop::WillBlock("bcrypt");  // the check is off: allowed
}

// Each kind of blocking work the server does declares itself before it blocks: on an
// event-loop thread with the check on, each ends the process naming itself.
TEST_F(BlockingCheckTest, EveryKindOfBlockingWorkIsCaughtOnALoopThread) {
  const auto on_loop = [](auto work) {
    loop::EnableBlockingCheck(true);
    loop::SetEventLoopThread(true);
    work();
  };
  EXPECT_DEATH(on_loop([] { (void)secret::HashPassword("kata sandi"); }), "\\(bcrypt\\)");
  EXPECT_DEATH(on_loop([] {
                 services::storage::HttpRequest request;
                 request.method = "GET";
                 request.url = "http://127.0.0.1:1/";
                 (void)services::storage::Perform(request);
               }),
               "\\(a storage request\\)");
  EXPECT_DEATH(on_loop([] {
                 const auto req = http_test::MakeRequest(verb::get, "/files/a.txt");
                 http::Context c(req, "");
                 http::ServeFile(c, ".", "a.txt");
               }),
               "\\(a file read\\)");
  EXPECT_DEATH(on_loop([] {
                 auto pool = db::Pool::Create({}, [] {
                   return common::Result<std::unique_ptr<db::Conn>>(common::Error{"no server"});
                 });
                 (void)pool->Acquire(common::RequestContext::Background());
               }),
               "\\(a wait for a pooled database connection\\)");
  db::Config config;
  config.host = "127.0.0.1";
  config.port = "1";
  config.dialect = db::Dialect::kMySQL;
  EXPECT_DEATH(on_loop([&] { (void)db::mysql::Connect(config); }),
               "\\(a MariaDB connection open\\)");
  config.dialect = db::Dialect::kPostgres;
  EXPECT_DEATH(on_loop([&] { (void)db::postgres::Connect(config); }),
               "\\(a PostgreSQL connection open\\)");
}

// A route that runs inline on the loop and hashes a password takes the server down in a
// build with the check on, at the first request: the route table's word cannot lie. The same
// handler on the loop's own stacks (Runs::kLoop) moves to a worker when it reaches the hash.
TEST_F(BlockingCheckTest, ARouteRunInlineThatBlocksIsCaught) {
  const auto serve_one_request = [](http::Runs runs) {
    loop::EnableBlockingCheck(true);
    http::Router router;
    router.SetDebug(false);
    router.Handle(verb::get, "/hash", {[](http::Context& c) {
                    (void)secret::HashPassword("kata sandi");
                    c.Write(200, "text/plain", "hashed");
                  }},
                  {.runs = runs});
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
  EXPECT_TRUE(serve_one_request(http::Runs::kWorker));
  EXPECT_TRUE(serve_one_request(http::Runs::kLoop));
  EXPECT_DEATH(serve_one_request(http::Runs::kInline),
               "blocking work \\(bcrypt\\) on an event-loop thread");
}

}  // namespace
