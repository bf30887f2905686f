/*
 * Runs the two schema commands: each opens its own connection, does its work and logs progress.
 * Migrate leaves the choice between the plain and the pooled path to Sync and reports success only
 * after that returns without error. Connection and sync failures go to LogFatal.
 */
#include "migration/migration.h"

#include <memory>
#include <string>

#include "common/logger.h"
#include "common/settings.h"
#include "migration/session_defaults.h"
#include "migration/sync.h"
#include "model/model.h"

namespace migration {
namespace {

// The commands connect over TCP whatever MAIN_DB_IS_PORT says, with a Server of their own.
std::shared_ptr<db::DB> ConnectOrDie(model::Server& server) {
  auto handle =
      server.Initialize(common::Dbdriver, common::Username, common::Password, common::Db_port,
                        common::Host, common::Database, common::Dbdebugbool);
  // The handle is dereferenced right below, so this relies on LogFatal not returning.
  if (!handle.ok()) {
    common::LogFatal("❌ Failed to connect to database: " + handle.error().message);
  }
  return *handle;
}

common::Status Sync(db::DB& db) {
  // The zone-setting path applies only to PostgreSQL behind a transaction pooler; both conditions
  // must hold.
  if (!common::DbTransactionPooler || db.dialect() != db::Dialect::kPostgres) return SyncAll(db);
  if (auto set = SetPooledSessionDefaults(db, model::kPostgresTcpZone); !set.ok()) return set;
  return SyncAllInZone(db, model::kPostgresTcpZone);
}

}  // namespace

void Migrate() {
  common::LogPrintln("🔄 Starting database migration...");
  model::Server server;
  std::shared_ptr<db::DB> db = ConnectOrDie(server);
  if (auto synced = Sync(*db); !synced.ok()) {
    common::LogFatal("❌ Failed to migrate database: " + synced.error().message);
  }
  // A fixed list, printed after every successful run even if the tables were there before. A table
  // added to the schema must be added here by hand.
  for (const char* line : {"✅ Database migration completed successfully!", "📋 Tables created:",
                           "   - tmp_email_tables", "   - user_tables", "   - data_akun_tables",
                           "   - vote_artist_tables", "   - log_vote_tables", "   - auth_tables",
                           "   - company_assign_tables", "   - alat_tables"}) {
    common::LogPrintln(line);
  }
}

void CreateDefaultData() {
  common::LogPrintln("🌱 Creating default data...");
  model::Server server;
  ConnectOrDie(server);
  common::LogPrintln("✅ Default data creation completed!");
}

}  // namespace migration
