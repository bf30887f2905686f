#include "migration/sync.h"

#include <chrono>
#include <string>
#include <thread>

#include "migration/catalog.h"
#include "migration/ddl.h"
#include "migration/search_index.h"

namespace migration {
namespace {

// A migration running at the same time (on another node of a cluster, say) may create what
// this one found missing between the look and the statement, which then fails as already
// there; looking again finds it present. The other run works through the same table a
// statement at a time, so a few looks may be needed. Every object has a name of its own,
// so neither run can add one twice.
constexpr int kLooks = 8;
constexpr std::chrono::milliseconds kLookPause{100};

common::Status Run(db::Executor& db, const std::string& sql) {
  if (sql.empty()) return common::Ok();
  auto done = db.Exec(common::RequestContext::Background(), sql);
  if (!done.ok()) return done.error();
  return common::Ok();
}

common::Status CreateTable(db::Executor& db, const Table& table) {
  if (auto s = Run(db, CreateTableSql(table, db.dialect())); !s.ok()) return s;
  for (const Index& index : table.indexes) {
    if (auto s = Run(db, CreateIndexSql(table, index, db.dialect())); !s.ok()) return s;
  }
  return common::Ok();
}

// A type change never alters a stored value: where one would, migrate stops before it. The
// database refuses most such changes itself; this catches those it lets through.
common::Status RefuseValueLoss(db::Executor& db, const Table& table, const Column& column,
                               const ColumnInfo& info) {
  const std::string sql = ValueLossSql(table, column, info, db.dialect());
  if (sql.empty()) return common::Ok();
  auto found = db.Query(common::RequestContext::Background(), sql);
  if (!found.ok()) return found.error();
  if (found->rows.empty()) return common::Ok();
  return common::Error{ValueLossMessage(table, column, db.dialect())};
}

common::Status SyncColumns(db::Executor& db, Catalog& catalog, const Table& table) {
  auto existing = catalog.Columns(table.name);
  if (!existing.ok()) return existing.error();
  for (const Column& column : table.columns) {
    auto found = existing->find(std::string(column.name));
    if (found == existing->end()) {
      if (auto s = Run(db, AddColumnSql(table, column, db.dialect())); !s.ok()) return s;
      continue;
    }
    if (auto s = RefuseValueLoss(db, table, column, found->second); !s.ok()) return s;
    for (const std::string& sql : AlterColumnSql(table, column, found->second, db.dialect())) {
      if (auto s = Run(db, sql); !s.ok()) return s;
    }
  }
  return common::Ok();
}

common::Status SyncConstraints(db::Executor& db, Catalog& catalog, const Table& table) {
  for (const Column& column : table.columns) {
    if (!column.unique) continue;
    auto present = catalog.UniqueOn(table.name, column.name);
    if (!present.ok()) return present.error();
    if (*present) continue;
    if (auto s = Run(db, AddUniqueSql(table, column, db.dialect())); !s.ok()) return s;
  }
  for (const Index& index : table.indexes) {
    const std::string sql = CreateIndexSql(table, index, db.dialect());
    if (sql.empty()) continue;
    auto present = catalog.IndexExists(table.name, index.name);
    if (present.ok() && !*present && !index.upper) {
      present = catalog.ColumnIndexed(table.name, index.column);
    }
    if (!present.ok()) return present.error();
    if (*present) continue;
    if (auto s = Run(db, sql); !s.ok()) return s;
  }
  for (const ForeignKey& fk : table.foreign_keys) {
    auto present = catalog.ForeignKeyExists(table.name, fk.column, fk.ref_table);
    if (!present.ok()) return present.error();
    if (*present) continue;
    if (auto s = Run(db, AddForeignKeySql(table, fk, db.dialect())); !s.ok()) return s;
  }
  return common::Ok();
}

}  // namespace

common::Status SyncTableRacing(db::Executor& db, const Table& table) {
  for (int look = 1;; ++look) {
    auto synced = SyncTable(db, table);
    if (synced.ok() || look == kLooks) return synced;
    std::this_thread::sleep_for(kLookPause * look);
  }
}

common::Status SyncTable(db::Executor& db, const Table& table) {
  Catalog catalog(db);
  auto exists = catalog.TableExists(table.name);
  if (!exists.ok()) return exists.error();
  if (!*exists) return CreateTable(db, table);
  if (auto s = SyncColumns(db, catalog, table); !s.ok()) return s;
  return SyncConstraints(db, catalog, table);
}

common::Status SyncAll(db::Executor& db) {
  for (const Table& table : Tables()) {
    if (auto s = SyncTableRacing(db, table); !s.ok()) return s;
  }
  return EnsureNameSearchIndex(db);
}

}  // namespace migration
