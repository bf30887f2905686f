/*
 * Asks the database's own catalogue what a table already has, with a separate query text for each
 * dialect. The yes/no checks choose a text by postgres(), bind the names as parameters and pass
 * both to Any, which looks only at whether a row came back. Columns runs its own query and turns
 * the rows into ColumnInfo records. A failed query comes back as an error, so false means the
 * database answered and found no match. The two texts of a pair must take their parameters in the
 * same order, as one argument list serves both.
 */
#include "migration/catalog.h"

#include <algorithm>
#include <cctype>

#include "common/text.h"

namespace migration {
namespace {

const common::RequestContext kCtx = common::RequestContext::Background();

// Columns reads its fields by position, so both texts must select eight values in the same order.
// The two constants here hold places 2 and 7, which on MySQL carry column_type and extra.
constexpr std::string_view kPgColumns =
    "SELECT column_name, data_type, '', character_maximum_length, datetime_precision, "
    "is_nullable, column_default, '' FROM information_schema.columns "
    "WHERE table_schema = current_schema() AND table_name = ?";
constexpr std::string_view kMyColumns =
    "SELECT column_name, data_type, column_type, character_maximum_length, datetime_precision, "
    "is_nullable, column_default, extra FROM information_schema.columns "
    "WHERE table_schema = DATABASE() AND table_name = ?";

constexpr std::string_view kPgIndex =
    "SELECT 1 FROM pg_indexes WHERE schemaname = current_schema() AND tablename = ? "
    "AND indexname = ?";
constexpr std::string_view kMyIndex =
    "SELECT 1 FROM information_schema.statistics WHERE table_schema = DATABASE() "
    "AND table_name = ? AND index_name = ?";

// indkey is 0-based, conkey 1-based.
constexpr std::string_view kPgColumnIndexed =
    "SELECT 1 FROM pg_index i JOIN pg_class t ON t.oid = i.indrelid "
    "JOIN pg_namespace n ON n.oid = t.relnamespace "
    "JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = i.indkey[0] "
    "WHERE n.nspname = current_schema() AND t.relname = ? AND a.attname = ?";
// A column that comes second or later in an index does not count, as such an index does not help a
// lookup by that column alone.
constexpr std::string_view kMyColumnIndexed =
    "SELECT 1 FROM information_schema.statistics WHERE table_schema = DATABASE() "
    "AND table_name = ? AND column_name = ? AND seq_in_index = 1";

// indnatts = 1 leaves out indexes over several columns and indpred IS NULL leaves out partial
// ones, which keep values unique among some rows only.
constexpr std::string_view kPgUnique =
    "SELECT 1 FROM pg_index i JOIN pg_class t ON t.oid = i.indrelid "
    "JOIN pg_namespace n ON n.oid = t.relnamespace "
    "JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = i.indkey[0] "
    "WHERE i.indisunique AND i.indnatts = 1 AND i.indpred IS NULL "
    "AND n.nspname = current_schema() AND t.relname = ? AND a.attname = ?";
// The view has one row per indexed column, so NOT EXISTS drops an index that also has a row for
// another column. sub_part is set for a prefix index, which compares only the leading characters.
constexpr std::string_view kMyUnique =
    "SELECT 1 FROM information_schema.statistics s WHERE s.table_schema = DATABASE() "
    "AND s.table_name = ? AND s.column_name = ? AND s.non_unique = 0 AND s.sub_part IS NULL "
    "AND NOT EXISTS (SELECT 1 FROM information_schema.statistics o "
    "WHERE o.table_schema = s.table_schema AND o.table_name = s.table_name "
    "AND o.index_name = s.index_name AND o.column_name <> s.column_name)";

// The constraint's name is not compared: a foreign key from this column to this table counts
// whatever it is called.
constexpr std::string_view kPgForeignKey =
    "SELECT 1 FROM pg_constraint c JOIN pg_class t ON t.oid = c.conrelid "
    "JOIN pg_namespace n ON n.oid = t.relnamespace JOIN pg_class r ON r.oid = c.confrelid "
    "JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = c.conkey[1] "
    "WHERE c.contype = 'f' AND n.nspname = current_schema() AND t.relname = ? "
    "AND a.attname = ? AND r.relname = ?";
// Rows of primary and unique keys have a NULL referenced_table_name, so the last comparison drops
// them.
constexpr std::string_view kMyForeignKey =
    "SELECT 1 FROM information_schema.key_column_usage WHERE table_schema = DATABASE() "
    "AND table_name = ? AND column_name = ? AND referenced_table_name = ?";

}  // namespace

common::Result<bool> Catalog::Any(std::string_view sql, std::vector<db::Value> params) {
  auto rows = db_.Query(kCtx, sql, params);
  if (!rows.ok()) return rows.error();
  return !rows->rows.empty();
}

common::Result<bool> Catalog::TableExists(std::string_view table) {
  return Any(postgres() ? "SELECT 1 FROM information_schema.tables WHERE table_schema = "
                          "current_schema() AND table_name = ? AND table_type = 'BASE TABLE'"
                        : "SELECT 1 FROM information_schema.tables WHERE table_schema = "
                          "DATABASE() AND table_name = ? AND table_type = 'BASE TABLE'",
             {db::Text(table)});
}

// A table that is not there gives an empty map, not an error.
common::Result<std::map<std::string, ColumnInfo>> Catalog::Columns(std::string_view table) {
  auto rows = db_.Query(kCtx, postgres() ? kPgColumns : kMyColumns, {db::Text(table)});
  if (!rows.ok()) return rows.error();
  std::map<std::string, ColumnInfo> out;
  for (const db::Row& row : rows->rows) {
    ColumnInfo info;
    // TypeMatches compares with lower-case type names.
    info.data_type = common::AsciiLower(row.TextOrEmpty(1));
    info.column_type = row.TextOrEmpty(2);
    // -1 stands for NULL, so a type without a length or precision can never equal the 255 or 3
    // that TypeMatches looks for.
    info.char_length = row.OptInt(3).value_or(-1);
    info.datetime_precision = row.OptInt(4).value_or(-1);
    info.nullable = row.TextOrEmpty(5) == "YES";
    info.default_value = row.TextOrEmpty(6);
    // MariaDB spells "no default" of a nullable column as the text NULL.
    if (common::AsciiLower(info.default_value) == "null") info.default_value.clear();
    const std::string extra = common::AsciiLower(row.TextOrEmpty(7));
    // MySQL marks such a column in extra, PostgreSQL by a default that begins with nextval(. The
    // search must match at position 0, so the word further inside a default does not count.
    info.auto_increment = extra.find("auto_increment") != std::string::npos ||
                          info.default_value.rfind("nextval(", 0) == 0;
    // Keys are lower case, so look columns up that way. Of two names that differ only in case,
    // emplace keeps the first.
    out.emplace(common::AsciiLower(row.TextOrEmpty(0)), std::move(info));
  }
  return out;
}

common::Result<bool> Catalog::IndexExists(std::string_view table, std::string_view index) {
  return Any(postgres() ? kPgIndex : kMyIndex, {db::Text(table), db::Text(index)});
}

common::Result<bool> Catalog::ColumnIndexed(std::string_view table, std::string_view column) {
  return Any(postgres() ? kPgColumnIndexed : kMyColumnIndexed, {db::Text(table), db::Text(column)});
}

common::Result<bool> Catalog::UniqueOn(std::string_view table, std::string_view column) {
  return Any(postgres() ? kPgUnique : kMyUnique, {db::Text(table), db::Text(column)});
}

common::Result<bool> Catalog::ForeignKeyExists(std::string_view table, std::string_view column,
                                               std::string_view ref_table) {
  return Any(postgres() ? kPgForeignKey : kMyForeignKey,
             {db::Text(table), db::Text(column), db::Text(ref_table)});
}

}  // namespace migration
