/*
 * Checks the single line of text that app::SettingsLine builds from the process-wide settings and
 * the server options. Each test overrides some settings, builds the line and searches it for
 * fragments, so the order of the entries is not pinned. Upper-case names carry the setting as
 * configured; lower-case names carry the value in force, which can be a default or depend on
 * another setting.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/settings_line.h"
#include "common/settings.h"
#include "setting_overrides.h"

namespace {

class SettingsLineTest : public ::testing::Test {
 protected:
  void Set(std::string& setting, std::string value) { settings_.Set(setting, std::move(value)); }

 private:
  SettingOverrides settings_;
};

TEST_F(SettingsLineTest, SecretsShowOnlyWhetherTheyAreSet) {
  Set(common::Password, "db-pw-4b7f1c");
  Set(common::Jwtsecret, "jwt-secret-91aa0e");
  Set(common::ApiKeyPoint, "api-key-5d2c33");
  Set(common::DOSecretKey, "do-secret-e07b12");
  Set(common::DOAccessKey, "");
  const std::string line = app::SettingsLine(http::ServerOptions{});
  // The values are distinctive strings, so a hit can only mean that a secret was written into the
  // line.
  for (const char* secret :
       {"db-pw-4b7f1c", "jwt-secret-91aa0e", "api-key-5d2c33", "do-secret-e07b12"}) {
    EXPECT_EQ(line.find(secret), std::string::npos) << secret;
  }
  // An empty secret is marked differently from a set one, so a forgotten key can be noticed
  // without showing the others.
  for (const char* shown : {"MAIN_DB_PASSWORD=(set)", "JWT_SECRET=(set)", "API_KEY_POINT=(set)",
                            "DO_SECRET_KEY=(set)", "DO_ACCESS_KEY=(empty)"}) {
    EXPECT_NE(line.find(shown), std::string::npos) << shown << " in " << line;
  }
}

TEST_F(SettingsLineTest, NamesConfiguredAndEffectiveValues) {
  Set(common::Dbdriver, "mysql");
  // With false the connection goes through the socket, which the line reports as database=socket.
  Set(common::Db_port_connect, "false");
  Set(common::Unixsocket, "proj:region:inst");
  // A port of blanks counts as not given: the line quotes it as configured but listens on :2222.
  Set(common::Mport, "   ");
  Set(common::DbMinIdle, "4");
  Set(common::DbMaxOpening, "many");
  // Text that is not a number is still shown as configured, next to the default in force, here
  // tx_retries=8.
  Set(common::TxRetries, "many");
  Set(common::TxRetryBackoff, "25");
  http::ServerOptions options;
  options.read_timeout = std::chrono::seconds(12);
  const std::string line = app::SettingsLine(options);
  // The trailing blank in a fragment ends the value; without it "tx_retries=8" would also match
  // 80.
  for (const char* shown : {"MAIN_DB_DRIVER=mysql ", "MAIN_INSTANCE_UNIX_SOCKET=proj:region:inst ",
                            "MAIN_PORT=\"   \" ", "listen=:2222 ", "database=socket ",
                            "read_timeout=12s ", "MAIN_DB_TRANSACTION_POOLER=false ",
                            "MAIN_DB_MAX_OPENING=many ", "db_min_idle=4 ", "db_max_opening=2 ",
                            "MAIN_DB_TX_RETRIES=many ", "tx_retries=8 ", "tx_retry_backoff=25ms"}) {
    EXPECT_NE(line.find(shown), std::string::npos) << shown << " in " << line;
  }
}

TEST_F(SettingsLineTest, DatabaseTlsAndTimeoutsInForce) {
  struct Case {
    std::string connect, mode, statement_timeout;
    std::vector<std::string> shown;
  };
  // An empty mode means TLS is disabled, while a misspelt one, verify_full with an underscore, is
  // shown as invalid instead of passing for disabled. A statement timeout that is empty or 0 gives
  // 30 seconds.
  const std::vector<Case> cases = {
      {"true",
       "verify-full",
       "7",
       {"MAIN_DB_SSLMODE=verify-full ", "MAIN_DB_SSLROOTCERT=/etc/ca.pem ", "db_tls=verify-full ",
        "db_statement_timeout=7s ", "db_connect_timeout=5s "}},
      {"true", "", "", {"MAIN_DB_SSLMODE=\"\" ", "db_tls=disable ", "db_statement_timeout=30s "}},
      {"true", "verify_full", "0", {"db_tls=(invalid) ", "db_statement_timeout=30s "}},
      // The socket paths connect without TLS whatever the setting says.
      {"false", "require", "", {"MAIN_DB_SSLMODE=require ", "db_tls=disable "}},
  };
  for (const Case& c : cases) {
    Set(common::Db_port_connect, c.connect);
    Set(common::DbSslMode, c.mode);
    Set(common::DbSslRootCert, "/etc/ca.pem");
    Set(common::DbStatementTimeout, c.statement_timeout);
    const std::string line = app::SettingsLine(http::ServerOptions{});
    for (const std::string& shown : c.shown) {
      EXPECT_NE(line.find(shown), std::string::npos) << shown << " in " << line;
    }
  }
}

TEST_F(SettingsLineTest, TrustedProxiesInForce) {
  Set(common::HttpTrustedProxies, "10.1.2.3/8, fd00::/8");
  http::ServerOptions options;
  // Changing the setting alone does not alter the value in force: until options holds the parsed
  // list, the loopback default is shown.
  EXPECT_NE(app::SettingsLine(options).find(" trusted_proxies=127.0.0.0/8,::1"), std::string::npos);
  options.trusted_proxies = *http::TrustedProxies::Parse(common::HttpTrustedProxies);
  const std::string line = app::SettingsLine(options);
  EXPECT_NE(line.find("HTTP_TRUSTED_PROXIES=\"10.1.2.3/8, fd00::/8\""), std::string::npos) << line;
  EXPECT_NE(line.find(" trusted_proxies=10.0.0.0/8,fd00::/8 "), std::string::npos) << line;
  // Passing false reports the list as invalid even though options still holds a parsed one.
  EXPECT_NE(app::SettingsLine(options, false).find(" trusted_proxies=(invalid) "),
            std::string::npos);
}

TEST_F(SettingsLineTest, ValuesCannotBreakTheLine) {
  // A raw line feed would let a setting's value start a line of its own, so it must come out as a
  // backslash and an n.
  Set(common::Mainclientorigin, "http://a\nforged line");
  Set(common::Namebucket, "b\"x");
  const std::string line = app::SettingsLine(http::ServerOptions{});
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_NE(line.find("MAIN_CLIENT_ORIGIN=\"http://a\\nforged line\""), std::string::npos) << line;
  EXPECT_NE(line.find("NAME_BUCKET=\"b\\\"x\""), std::string::npos) << line;
}

}  // namespace
