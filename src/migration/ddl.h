#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/db.h"
#include "migration/schema.h"

// The schema statements, written like every other statement of the service (double-quoted
// identifiers, translated by the driver layer), with each dialect's column types.
namespace migration {

// What information_schema says about an existing column.
struct ColumnInfo {
  std::string data_type;    // DATA_TYPE, lower case
  std::string column_type;  // MySQL COLUMN_TYPE, e.g. "bigint(20) unsigned"
  std::int64_t char_length = -1;
  std::int64_t datetime_precision = -1;
  bool nullable = true;
  std::string default_value;  // empty when the column has none
  bool auto_increment = false;
};

// "BIGINT UNSIGNED", "BIGSERIAL", "DATETIME(3)", ...
std::string TypeSql(const Column& column, db::Dialect dialect);
// The column as CREATE TABLE and ADD COLUMN declare it.
std::string ColumnSql(const Column& column, db::Dialect dialect);

std::string CreateTableSql(const Table& table, db::Dialect dialect);
std::string AddColumnSql(const Table& table, const Column& column, db::Dialect dialect);
// Empty when the index does not apply to the dialect.
std::string CreateIndexSql(const Table& table, const Index& index, db::Dialect dialect);
std::string AddUniqueSql(const Table& table, const Column& column, db::Dialect dialect);
std::string AddForeignKeySql(const Table& table, const ForeignKey& fk, db::Dialect dialect);

// The statements that bring an existing column to its declaration: its type, a missing
// default, and NOT NULL lifted from a column declared nullable. A nullable column declared
// NOT NULL is left alone, as existing NULLs would make the change fail. Empty when the
// column already matches.
std::vector<std::string> AlterColumnSql(const Table& table, const Column& column,
                                        const ColumnInfo& info, db::Dialect dialect);

// A query that finds a row whose value the type change of AlterColumnSql would not keep
// (cut, rounded, or no longer equal as a double); empty when no value can change without the
// database refusing the change itself.
std::string ValueLossSql(const Table& table, const Column& column, const ColumnInfo& info,
                         db::Dialect dialect);
// The error migrate fails with when ValueLossSql finds a row.
std::string ValueLossMessage(const Table& table, const Column& column, db::Dialect dialect);

}  // namespace migration
