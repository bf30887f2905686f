#pragma once

#include <map>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/db.h"
#include "migration/ddl.h"

namespace migration {

// What the connected database already has, read from its catalogue (the current schema on
// PostgreSQL, the current database on MySQL).
class Catalog {
 public:
  explicit Catalog(db::Executor& db) : db_(db) {}

  common::Result<bool> TableExists(std::string_view table);
  common::Result<std::map<std::string, ColumnInfo>> Columns(std::string_view table);
  common::Result<bool> IndexExists(std::string_view table, std::string_view index);
  // Some index of the table starts with this column.
  common::Result<bool> ColumnIndexed(std::string_view table, std::string_view column);
  // A unique index or constraint covers exactly this column.
  common::Result<bool> UniqueOn(std::string_view table, std::string_view column);
  common::Result<bool> ForeignKeyExists(std::string_view table, std::string_view column,
                                        std::string_view ref_table);

 private:
  common::Result<bool> Any(std::string_view sql, std::vector<db::Value> params);
  bool postgres() const { return db_.dialect() == db::Dialect::kPostgres; }

  db::Executor& db_;
};

}  // namespace migration
