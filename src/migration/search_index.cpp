#include "migration/search_index.h"

namespace migration {
namespace {

// True when pg_trgm is installed in this database, or can be installed by this role: it is
// a trusted extension, so CREATE on the database is enough.
common::Result<bool> TrigramsAvailable(db::Executor& db, const common::RequestContext& ctx) {
  auto row = db.QueryRow(ctx,
                         "SELECT COUNT(*) FROM pg_available_extensions WHERE name = 'pg_trgm' "
                         "AND (installed_version IS NOT NULL "
                         "OR has_database_privilege(current_database(), 'CREATE'))");
  if (!row.ok()) return row.error();
  auto n = row->Int(0);
  if (!n.ok()) return n.error();
  return *n > 0;
}

}  // namespace

common::Status EnsureNameSearchIndex(db::Executor& db) {
  if (db.dialect() != db::Dialect::kPostgres) return common::Ok();
  const auto& ctx = common::RequestContext::Background();
  auto available = TrigramsAvailable(db, ctx);
  if (!available.ok()) return available.error();
  if (!*available) return common::Ok();
  for (const char* sql : {"CREATE EXTENSION IF NOT EXISTS pg_trgm",
                          "CREATE INDEX IF NOT EXISTS idx_user_user_nama_trgm ON \"user\" "
                          "USING gin (LOWER(user_nama) gin_trgm_ops)"}) {
    if (auto done = db.Exec(ctx, sql); !done.ok()) return done.error();
  }
  return common::Ok();
}

}  // namespace migration
