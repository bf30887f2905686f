#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/settings_line.h"
#include "common/settings.h"

namespace {

// Sets process-wide settings for one test and puts the old values back afterwards.
class SettingsLineTest : public ::testing::Test {
 protected:
  void Set(std::string& setting, std::string value) {
    saved_.emplace_back(&setting, setting);
    setting = std::move(value);
  }
  void TearDown() override {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) *it->first = it->second;
  }

 private:
  std::vector<std::pair<std::string*, std::string>> saved_;
};

TEST_F(SettingsLineTest, SecretsShowOnlyWhetherTheyAreSet) {
  Set(common::Password, "db-pw-4b7f1c");
  Set(common::Jwtsecret, "jwt-secret-91aa0e");
  Set(common::ApiKeyPoint, "api-key-5d2c33");
  Set(common::DOSecretKey, "do-secret-e07b12");
  Set(common::DOAccessKey, "");
  const std::string line = app::SettingsLine(http::ServerOptions{});
  for (const char* secret :
       {"db-pw-4b7f1c", "jwt-secret-91aa0e", "api-key-5d2c33", "do-secret-e07b12"}) {
    EXPECT_EQ(line.find(secret), std::string::npos) << secret;
  }
  for (const char* shown : {"MAIN_DB_PASSWORD=(set)", "JWT_SECRET=(set)", "API_KEY_POINT=(set)",
                            "DO_SECRET_KEY=(set)", "DO_ACCESS_KEY=(empty)"}) {
    EXPECT_NE(line.find(shown), std::string::npos) << shown << " in " << line;
  }
}

TEST_F(SettingsLineTest, NamesConfiguredAndEffectiveValues) {
  Set(common::Dbdriver, "mysql");
  Set(common::Db_port_connect, "false");
  Set(common::Unixsocket, "proj:region:inst");
  Set(common::Mport, "   ");
  Set(common::TxRetries, "many");
  Set(common::TxRetryBackoff, "25");
  http::ServerOptions options;
  options.read_timeout = std::chrono::seconds(12);
  const std::string line = app::SettingsLine(options);
  for (const char* shown :
       {"MAIN_DB_DRIVER=mysql ", "MAIN_INSTANCE_UNIX_SOCKET=proj:region:inst ",
        "MAIN_PORT=\"   \" ", "listen=:2222 ", "database=socket ", "read_timeout=12s ",
        "MAIN_DB_TX_RETRIES=many ", "tx_retries=4 ", "tx_retry_backoff=25ms"}) {
    EXPECT_NE(line.find(shown), std::string::npos) << shown << " in " << line;
  }
}

TEST_F(SettingsLineTest, ValuesCannotBreakTheLine) {
  Set(common::Mainclientorigin, "http://a\nforged line");
  Set(common::Namebucket, "b\"x");
  const std::string line = app::SettingsLine(http::ServerOptions{});
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_NE(line.find("MAIN_CLIENT_ORIGIN=\"http://a\\nforged line\""), std::string::npos) << line;
  EXPECT_NE(line.find("NAME_BUCKET=\"b\\\"x\""), std::string::npos) << line;
}

}  // namespace
