#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/loop_task.h"
#include "loop/blocking.h"
#include "loop/timing.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

loop::Deadline In(std::chrono::milliseconds ms) { return std::chrono::steady_clock::now() + ms; }

class HttpLoopTaskTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  void TearDown() override {
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }

  asio::io_context ioc_{1};
  asio::io_context::executor_type loop_ = ioc_.get_executor();
  std::atomic<std::size_t> waiting_{0};
  http::WorkQueue workers_{1, 8, waiting_};
  int fds_[2] = {-1, -1};
  std::vector<std::string> order_;
  std::optional<bool> ended_on_loop_;
};

TEST_F(HttpLoopTaskTest, AWaitingHandlerLeavesTheLoopFreeAndEndsOnIt) {
  std::unique_ptr<loop::SocketWatch> watch;
  asio::post(loop_, [&] {
    http::LoopTask::Start(
        loop_, workers_,
        [&] {
          EXPECT_NE(loop::CurrentWaiter(), nullptr);
          order_.push_back("waits");
          EXPECT_TRUE(loop::CurrentWaiter()->WaitReadable(fds_[0], watch, In(10s)));
          order_.push_back("readable");
          char byte;
          EXPECT_EQ(::read(fds_[0], &byte, 1), 1);
          // The next answer arrives while the socket is registered but nobody waits: the
          // second wait, on the same registration, must still see it.
          loop::SocketWatch* first = watch.get();
          EXPECT_EQ(::write(fds_[1], "y", 1), 1);
          EXPECT_TRUE(loop::CurrentWaiter()->WaitReadable(fds_[0], watch, In(10s)));
          EXPECT_EQ(watch.get(), first);
          order_.push_back("readable again");
          return http::Response{http::bhttp::status::ok, 11};
        },
        [&](http::Response res, bool on_loop) {
          EXPECT_EQ(res.result(), http::bhttp::status::ok);
          ended_on_loop_ = on_loop;
          order_.push_back("answered");
        });
    EXPECT_EQ(loop::CurrentWaiter(), nullptr);  // only set while the handler runs
    // Runs while the handler waits: the socket becomes readable only here.
    asio::post(loop_, [&] {
      order_.push_back("other work");
      ASSERT_EQ(::write(fds_[1], "x", 1), 1);
    });
  });
  ioc_.run();
  EXPECT_EQ(order_, (std::vector<std::string>{"waits", "other work", "readable", "readable again",
                                              "answered"}));
  EXPECT_EQ(ended_on_loop_, true);
}

TEST_F(HttpLoopTaskTest, LeavingTheLoopContinuesOnAWorkerWhereWaitsBlock) {
  std::thread::id loop_thread;
  std::thread::id handler_thread;
  asio::post(loop_, [&] {
    loop_thread = std::this_thread::get_id();
    http::LoopTask::Start(
        loop_, workers_,
        [&] {
          loop::Waiter* waiter = loop::CurrentWaiter();
          loop::WillBlock("a test's wait");
          EXPECT_EQ(loop::CurrentWaiter(), nullptr);
          handler_thread = std::this_thread::get_id();
          EXPECT_EQ(::write(fds_[1], "x", 1), 1);
          std::unique_ptr<loop::SocketWatch> watch;
          // A blocking wait now: returns at once with the byte there, at the deadline without.
          EXPECT_TRUE(waiter->WaitReadable(fds_[0], watch, In(10s)));
          char byte;
          EXPECT_EQ(::read(fds_[0], &byte, 1), 1);
          const auto start = std::chrono::steady_clock::now();
          EXPECT_FALSE(waiter->WaitReadable(fds_[0], watch, In(50ms)));
          EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
          return http::Response{http::bhttp::status::accepted, 11};
        },
        [&](http::Response res, bool on_loop) {
          EXPECT_EQ(res.result(), http::bhttp::status::accepted);
          ended_on_loop_ = on_loop;
        });
  });
  ioc_.run();  // returns once the handler has left the loop
  workers_.Join();
  EXPECT_EQ(ended_on_loop_, false);
  EXPECT_NE(handler_thread, loop_thread);
}

// A handler's timing goes with it while it is parked and onto the worker, is nobody else's
// meanwhile, and counts its waits for the socket and for the worker.
TEST_F(HttpLoopTaskTest, AHandlersTimingFollowsItAndCountsItsWaits) {
  loop::Timing timing;
  std::optional<loop::Timing*> seen_by_other;
  std::unique_ptr<loop::SocketWatch> watch;
  asio::post(loop_, [&] {
    http::LoopTask::Start(
        loop_, workers_,
        [&] {
          loop::Timing* outer = loop::SetTiming(&timing);
          // Parked on the loop until the other handler writes, 30 ms on.
          EXPECT_TRUE(loop::WaitReadable(fds_[0], watch, In(10s)));
          char byte;
          EXPECT_EQ(::read(fds_[0], &byte, 1), 1);
          EXPECT_EQ(loop::CurrentTiming(), &timing);
          loop::WillBlock("a test's wait");
          EXPECT_EQ(loop::CurrentTiming(), &timing);
          EXPECT_FALSE(loop::WaitReadable(fds_[0], watch, In(50ms)));  // blocking, to its end
          loop::SetTiming(outer);
          return http::Response{http::bhttp::status::ok, 11};
        },
        [](http::Response, bool) {});
    http::LoopTask::Start(
        loop_, workers_,
        [&] {
          seen_by_other = loop::CurrentTiming();
          std::this_thread::sleep_for(30ms);
          EXPECT_EQ(::write(fds_[1], "x", 1), 1);
          return http::Response{http::bhttp::status::ok, 11};
        },
        [](http::Response, bool) {});
  });
  ioc_.run();
  workers_.Join();
  EXPECT_EQ(seen_by_other, nullptr);
  EXPECT_EQ(loop::CurrentTiming(), nullptr);
  EXPECT_GE(timing.database, 80ms);
  EXPECT_GT(timing.handover, 0ns);
  EXPECT_EQ(timing.pool, 0ns);
}

TEST_F(HttpLoopTaskTest, AWaitEndsAtItsDeadlineWhileTheLoopServesOthers) {
  std::unique_ptr<loop::SocketWatch> watch;
  asio::post(loop_, [&] {
    http::LoopTask::Start(
        loop_, workers_,
        [&] {
          const auto start = std::chrono::steady_clock::now();
          // Nothing arrives: the wait ends at its deadline, still on the loop.
          EXPECT_FALSE(loop::CurrentWaiter()->WaitReadable(fds_[0], watch, In(100ms)));
          EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
          order_.push_back("gave up");
          // The next wait on the same registration is not cut short by the last one's
          // deadline: it sees the byte sent after it began.
          asio::post(loop_, [&] { ASSERT_EQ(::write(fds_[1], "x", 1), 1); });
          EXPECT_TRUE(loop::CurrentWaiter()->WaitReadable(fds_[0], watch, In(10s)));
          order_.push_back("readable");
          return http::Response{http::bhttp::status::ok, 11};
        },
        [&](http::Response, bool on_loop) { ended_on_loop_ = on_loop; });
    asio::post(loop_, [&] { order_.push_back("other work"); });
  });
  ioc_.run();
  EXPECT_EQ(order_, (std::vector<std::string>{"other work", "gave up", "readable"}));
  EXPECT_EQ(ended_on_loop_, true);
}

// A handler still waiting when its loop goes is unwound on its own stack: its destructors run,
// and it never answers.
TEST_F(HttpLoopTaskTest, AHandlerParkedWhenItsLoopGoesIsUnwound) {
  struct Mark {
    bool& ran;
    ~Mark() { ran = true; }
  };
  bool unwound = false;
  {
    asio::io_context loop{1};
    std::unique_ptr<loop::SocketWatch> watch;
    asio::post(loop, [&] {
      http::LoopTask::Start(
          loop.get_executor(), workers_,
          [&] {
            Mark mark{unwound};
            loop::CurrentWaiter()->WaitReadable(fds_[0], watch, In(1h));  // nothing is written
            ADD_FAILURE() << "resumed";
            return http::Response{};
          },
          [](http::Response, bool) { ADD_FAILURE() << "answered"; });
    });
    loop.run_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(unwound);
    watch.reset();
  }
  EXPECT_TRUE(unwound);
}

}  // namespace
