/*
 * Checks how budget settings kept as text become numeric limits in the server options: whole
 * numbers are taken and unusable text gives the default. The settings are process-wide strings, so
 * the fixture changes them through SettingOverrides and restores them after each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/budgets.h"
#include "common/settings.h"
#include "secret/bcrypt.h"
#include "setting_overrides.h"

namespace {

class BudgetsTest : public ::testing::Test {
 protected:
  void Set(std::string& setting, std::string value) { settings_.Set(setting, std::move(value)); }
  void TearDown() override {
    settings_.Restore();
    // This concurrency is process-wide too and is not one of the setting strings, so restoring
    // those would not reset it for later tests.
    secret::SetBcryptConcurrency(secret::DefaultBcryptConcurrency());
  }

 private:
  SettingOverrides settings_;
};

TEST_F(BudgetsTest, UnsetOrUnreadableSettingsKeepTheirDefaults) {
  for (const char* text : {"", "0", "-5", " 7", "7 ", "1e3", "seven", "99999999999999999999"}) {
    for (std::string* setting : {&common::HttpMaxBodyBytes, &common::WorkerQueueLimit,
                                 &common::BcryptConcurrency, &common::BcryptQueueLimit}) {
      Set(*setting, text);
    }
    http::ServerOptions options;
    // The default queue limit follows the worker count: 10 workers give the 40 expected below.
    options.worker_threads = 10;
    app::ApplyBudgets(options);
    EXPECT_EQ(options.max_body_bytes, std::size_t{256} << 20) << text;
    EXPECT_EQ(options.worker_queue_limit, 40u) << text;
    EXPECT_EQ(options.cpu_threads, secret::DefaultBcryptConcurrency()) << text;
    EXPECT_EQ(options.cpu_queue_limit, 32 * options.cpu_threads) << text;
    EXPECT_GE(options.max_connections, 16u) << text;
    EXPECT_TRUE(options.busy) << text;
  }
}

TEST_F(BudgetsTest, WholeNumbersAreTaken) {
  Set(common::HttpMaxConnections, "300");
  Set(common::HttpMaxBodyBytes, "1048576");
  Set(common::WorkerQueueLimit, "5");
  Set(common::BcryptConcurrency, "3");
  Set(common::BcryptQueueLimit, "1");
  http::ServerOptions options;
  app::ApplyBudgets(options);
  EXPECT_EQ(options.max_connections, 300u);
  EXPECT_EQ(options.max_body_bytes, 1048576u);
  EXPECT_EQ(options.worker_queue_limit, 5u);
  EXPECT_EQ(options.cpu_threads, 3u);
  EXPECT_EQ(options.cpu_queue_limit, 1u);
}

TEST(DefaultMaxConnectionsTest, LeavesRoomForThePoolAndTheRest) {
  // With 50 as second argument, both larger limits lose 114: 1024 gives 910 and 65536 gives 65422.
  // Taking 114 from 100 would go below zero, so the result is the floor of 16.
  EXPECT_EQ(app::DefaultMaxConnections(1024, 50), 910u);
  EXPECT_EQ(app::DefaultMaxConnections(65536, 50), 65422u);
  EXPECT_EQ(app::DefaultMaxConnections(100, 50), 16u);  // a tiny limit still serves a few
}

}  // namespace
