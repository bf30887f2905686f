/*
 * Checks that the database settings are refused or limited before they can do harm: unusable TLS
 * modes stop model::Server::Initialize with an exact message, and the settings table caps
 * connection counts at the pool's size.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/settings.h"
#include "model/model.h"

namespace {

// TLS settings that cannot work fail before anything is sent to the database (nothing
// listens at the address given).
TEST(ModelServerConfigTest, TlsSettingsThatCannotWorkFailBeforeConnecting) {
  struct Case {
    std::string mode, root_cert, error;
  };
  const std::vector<Case> cases = {
      {"prefer", "",
       "MAIN_DB_SSLMODE must be disable, require, verify-ca or verify-full, not "
       "\"prefer\""},
      {"Verify-Full", "/ca.pem",
       "MAIN_DB_SSLMODE must be disable, require, verify-ca or "
       "verify-full, not \"Verify-Full\""},
      {"verify-ca", "",
       "MAIN_DB_SSLMODE=verify-ca needs MAIN_DB_SSLROOTCERT, the CA file to "
       "check the server's certificate"},
      {"verify-full", "",
       "MAIN_DB_SSLMODE=verify-full needs MAIN_DB_SSLROOTCERT, the CA file "
       "to check the server's certificate"},
  };
  // Both settings are globals that Initialize reads, so they are put back after the loop for the
  // tests that follow.
  const std::pair<std::string, std::string> saved{common::DbSslMode, common::DbSslRootCert};
  for (const Case& c : cases) {
    common::DbSslMode = c.mode;
    common::DbSslRootCert = c.root_cert;
    model::Server server;
    auto db = server.Initialize("postgres", "u", "p", "1", "127.0.0.1", "d", false);
    ASSERT_FALSE(db.ok()) << c.mode;
    EXPECT_EQ(db.error().message, c.error);
    EXPECT_EQ(server.DB, nullptr);
  }
  std::tie(common::DbSslMode, common::DbSslRootCert) = saved;
}

// The pool's connection counts cannot be set beyond the pool.
TEST(PoolConfigTest, ConnectionSettingsStopAtThePoolsSize) {
  for (const common::Setting& s : common::Settings()) {
    // Ties the table's upper limit to the default max_open of db::Config; changing one means
    // changing the other.
    if (s.key == "MAIN_DB_MIN_IDLE" || s.key == "MAIN_DB_MAX_OPENING") {
      EXPECT_EQ(s.high, static_cast<long long>(db::Config{}.max_open)) << s.key;
    }
  }
}

}  // namespace
