/*
 * Checks which database failures are worth another try, how long the wait before a try may get,
 * and what ends the loop in RunWithRetries. The fixture's Run gives that loop a callback which
 * fails with the listed codes in turn and counts its calls in tries_, so a test sees both the
 * outcome and the number of attempts. ShutdownBegun is shared by the whole process, so it has to
 * be false before a test that expects retries.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/shutdown.h"
#include "db/tx_retry.h"

namespace {

common::Error Failure(std::string code) {
  // Initialisers in braces run from left to right, so the message is built before code is moved
  // from.
  return {"failed with " + code, common::ErrorKind::kDatabase, std::move(code)};
}

TEST(TxRetry, OnlyConflictsTheDatabaseBrokeOffAreRetryable) {
  for (const char* code : {"40P01", "40001", "1213", "1205"}) {
    EXPECT_TRUE(db::Retryable(Failure(code))) << code;
  }
  // Unique violations, lost connections (no code or a client error).
  for (const char* code : {"23505", "1062", "2013", ""}) {
    EXPECT_FALSE(db::Retryable(Failure(code))) << code;
  }
}

TEST(TxRetry, WaitsGrowWithEachTryUpToTheLongest) {
  db::RetryPolicy policy;
  policy.backoff = std::chrono::milliseconds(10);
  policy.max_wait = std::chrono::milliseconds(50);
  for (int next = 2; next <= 40; ++next) {
    // The bound doubles from 10 ms and stops at 50: tries 2, 3, 4 and 5 give 10, 20, 40 and 50.
    // Limiting the shift to 20 keeps the product within a 32-bit long even for try 40.
    const long longest = std::min(10L << std::min(next - 2, 20), 50L);
    for (int i = 0; i < 50; ++i) {
      const auto wait = db::RetryWait(policy, next).count();
      EXPECT_GE(wait, 0);
      EXPECT_LE(wait, longest) << "try " << next;
    }
  }
}

class RunWithRetriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    policy_.backoff = std::chrono::milliseconds(1);
    // A server stopped by an earlier test of the same process has marked the shutdown.
    common::ShutdownBegun = false;
  }

  // Runs with an attempt that fails with `codes` in turn, then succeeds.
  common::Status Run(std::vector<std::string> codes,
                     const common::RequestContext& ctx = common::RequestContext::Background()) {
    return db::RunWithRetries(ctx, policy_, [&]() -> common::Status {
      ++tries_;
      // tries_ already includes this call, so call 1 uses codes[0], and with three codes call 4
      // succeeds.
      if (static_cast<std::size_t>(tries_) > codes.size()) return common::Ok();
      return Failure(codes[tries_ - 1]);
    });
  }

  db::RetryPolicy policy_;
  int tries_ = 0;
};

TEST_F(RunWithRetriesTest, ConflictsAreRunAgainUntilTheWorkSucceeds) {
  EXPECT_TRUE(Run({"40001", "40P01", "1213"}).ok());
  EXPECT_EQ(tries_, 4);
}

TEST_F(RunWithRetriesTest, TheTriesAreBoundedAndTheLastFailureIsTheOutcome) {
  // The list must be longer than policy_.tries(), or the work would succeed before the bound is
  // reached.
  const auto outcome = Run(std::vector<std::string>(20, "40001"));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message, "failed with 40001");
  EXPECT_EQ(tries_, policy_.tries());
}

TEST_F(RunWithRetriesTest, NoRetryWhenTurnedOff) {
  policy_.retries = 0;
  EXPECT_FALSE(Run({"40P01"}).ok());
  EXPECT_EQ(tries_, 1);
}

TEST_F(RunWithRetriesTest, OtherFailuresEndAtOnce) {
  // A lost connection during a commit leaves its outcome unknown: never run again.
  const auto outcome = Run({"40001", ""});
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().code, "");
  EXPECT_EQ(tries_, 2);
}

TEST_F(RunWithRetriesTest, CancellationAndShutdownStopFurtherTries) {
  common::RequestContext cancelled;
  cancelled.Cancel();
  EXPECT_FALSE(Run({"40001"}, cancelled).ok());
  EXPECT_EQ(tries_, 1);

  tries_ = 0;
  common::ShutdownBegun = true;
  // The outcome is stored first so that the flag is lowered again before anything is checked.
  const bool stopped = !Run({"40001"}).ok();
  common::ShutdownBegun = false;
  EXPECT_TRUE(stopped);
  EXPECT_EQ(tries_, 1);
}

}  // namespace
