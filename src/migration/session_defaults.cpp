#include "migration/session_defaults.h"

#include "migration/schema.h"
#include "migration/search_index.h"
#include "migration/sync.h"

namespace migration {
namespace {

// The zone of the transaction `tx` alone; set_config checks the name.
common::Status SetTransactionZone(db::Tx& tx, std::string_view zone) {
  const auto& ctx = common::RequestContext::Background();
  auto set = tx.Exec(ctx, "SELECT set_config('TimeZone', ?, true)", {db::Text(zone)});
  if (!set.ok()) return set.error();
  return common::Ok();
}

}  // namespace

common::Status SetPooledSessionDefaults(db::DB& db, std::string_view zone) {
  const auto& ctx = common::RequestContext::Background();
  // ALTER ROLE takes no parameters: the zone is bound to the transaction's own setting and
  // read back from there; the role and database names come from the server itself.
  auto tx = db.Begin(ctx);
  if (auto set = SetTransactionZone(*tx, zone); !set.ok()) return set;
  auto altered = tx->Exec(
      ctx,
      "DO $$BEGIN "
      "EXECUTE format('ALTER ROLE %I IN DATABASE %I SET \"TimeZone\" TO %L', current_user, "
      "current_database(), current_setting('TimeZone')); "
      "EXECUTE format('ALTER ROLE %I IN DATABASE %I SET \"DateStyle\" TO %L', current_user, "
      "current_database(), 'ISO'); END$$");
  if (!altered.ok()) return altered.error();
  return tx->Commit();
}

common::Status SyncAllInZone(db::DB& db, std::string_view zone) {
  const auto& ctx = common::RequestContext::Background();
  for (const Table& table : Tables()) {
    auto tx = db.Begin(ctx);
    if (auto set = SetTransactionZone(*tx, zone); !set.ok()) return set;
    if (auto synced = SyncTable(*tx, table); !synced.ok()) return synced;
    if (auto committed = tx->Commit(); !committed.ok()) return committed;
  }
  return EnsureNameSearchIndex(db);
}

}  // namespace migration
