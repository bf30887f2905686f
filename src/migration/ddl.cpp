/*
 * Builds the text of the schema statements and decides whether an existing column differs from its
 * declaration; it runs nothing itself. New columns go from TypeSql through PlainColumnSql and
 * ColumnSql into CREATE TABLE or ADD COLUMN. For an existing column, AlterColumnSql compares the
 * declaration with the ColumnInfo read from the catalogue and returns just the statements needed.
 * ValueLossSql relies on that same comparison and gives a query over the old values, so it is of
 * use only before the change is run.
 */
#include "migration/ddl.h"

#include <algorithm>
#include <cctype>

namespace migration {
namespace {

using db::Dialect;

std::string Quote(std::string_view ident) { return "\"" + std::string(ident) + "\""; }

std::string Lower(std::string s) {
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char above 127 can be.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// PostgreSQL has no unsigned integers, so both integer kinds share BIGINT. BIGSERIAL is shorthand
// for BIGINT with a sequence default and works only where a column is created; TargetType replaces
// it for changes.
std::string PostgresType(const Column& c) {
  switch (c.type) {
    case ColumnType::kInt:
    case ColumnType::kUint:
      return c.key ? "BIGSERIAL" : "BIGINT";
    case ColumnType::kShortText:
      return "VARCHAR(255)";
    case ColumnType::kText:
      return "TEXT";
    case ColumnType::kDouble:
      return "DECIMAL";
    case ColumnType::kDateTime:
      return "TIMESTAMPTZ";
  }
  return "";
}

// A key has no type of its own here; PlainColumnSql adds AUTO_INCREMENT to it instead.
std::string MysqlType(const Column& c) {
  switch (c.type) {
    case ColumnType::kInt:
      return "BIGINT";
    case ColumnType::kUint:
      return "BIGINT UNSIGNED";
    case ColumnType::kShortText:
      return "VARCHAR(255)";
    case ColumnType::kText:
      return "LONGTEXT";
    case ColumnType::kDouble:
      return "DOUBLE";
    case ColumnType::kDateTime:
      return "DATETIME(3)";
  }
  return "";
}

std::string AlterTable(const Table& table) { return "ALTER TABLE " + Quote(table.name) + " "; }

// The column definition without UNIQUE (which lives in its own index once the table
// exists) and without the key's PRIMARY KEY.
std::string PlainColumnSql(const Column& c, Dialect dialect) {
  std::string sql = Quote(c.name) + " " + TypeSql(c, dialect);
  if (c.not_null) sql += " NOT NULL";
  // A key id of kUint becomes "id" BIGINT UNSIGNED NOT NULL AUTO_INCREMENT on MySQL and "id"
  // BIGSERIAL NOT NULL on PostgreSQL.
  if (c.key && dialect == Dialect::kMySQL) sql += " AUTO_INCREMENT";
  // MySQL accepts this default only with the same precision as the column, so the 3 must stay in
  // step with DATETIME(3) in MysqlType.
  if (c.default_now) {
    sql +=
        dialect == Dialect::kMySQL ? " DEFAULT CURRENT_TIMESTAMP(3)" : " DEFAULT CURRENT_TIMESTAMP";
  }
  return sql;
}

// Compares with the names information_schema reports, which differ from those in the DDL:
// VARCHAR(255) comes back as "character varying" with length 255, DECIMAL as "numeric". A new type
// in PostgresType or MysqlType needs its reported name here, or the column would be altered on
// every run.
bool TypeMatches(const Column& c, const ColumnInfo& info, Dialect dialect) {
  const std::string& t = info.data_type;
  if (dialect == Dialect::kPostgres) {
    switch (c.type) {
      case ColumnType::kInt:
      case ColumnType::kUint:
        return t == "bigint";
      case ColumnType::kShortText:
        return t == "character varying" && info.char_length == 255;
      case ColumnType::kText:
        return t == "text";
      case ColumnType::kDouble:
        return t == "numeric";
      case ColumnType::kDateTime:
        return t == "timestamp with time zone";
    }
    return false;
  }
  // data_type is "bigint" with or without a sign; only column_type tells them apart.
  const bool is_unsigned = Lower(info.column_type).find("unsigned") != std::string::npos;
  switch (c.type) {
    case ColumnType::kInt:
      return t == "bigint" && !is_unsigned;
    case ColumnType::kUint:
      return t == "bigint" && is_unsigned;
    case ColumnType::kShortText:
      return t == "varchar" && info.char_length == 255;
    case ColumnType::kText:
      return t == "longtext";
    case ColumnType::kDouble:
      return t == "double";
    case ColumnType::kDateTime:
      return t == "datetime" && info.datetime_precision == 3;
  }
  return false;
}

bool Floating(const ColumnInfo& info, Dialect dialect) {
  const std::string& t = info.data_type;
  return dialect == Dialect::kPostgres ? t == "real" || t == "double precision"
                                       : t == "float" || t == "double";
}

// Types whose values can have digits after the point, which a change to an integer would round
// away.
bool Fractional(const ColumnInfo& info, Dialect dialect) {
  return Floating(info, dialect) ||
         info.data_type == (dialect == Dialect::kPostgres ? "numeric" : "decimal");
}

// The float-to-numeric cast keeps only 15 significant digits; a float's text (with
// extra_float_digits above 0, the default) is its shortest form that reads back as the same
// float. Where a role has it lower, the loss check refuses the change instead.
std::string PgExactNumeric(const std::string& column) { return column + "::text::numeric"; }

// The key keeps its sequence default, so its type is BIGINT, not BIGSERIAL.
std::string TargetType(const Column& column, Dialect dialect) {
  return column.key && dialect == Dialect::kPostgres ? "BIGINT" : TypeSql(column, dialect);
}

// Gives the expression that computes the new value from the old one. The explicit cast at the end
// is needed because PostgreSQL does not turn, say, text into BIGINT by itself; text that is not a
// number still makes the statement fail.
std::string PgUsing(const Column& column, const ColumnInfo& info) {
  const std::string name = Quote(column.name);
  // An explicit cast to VARCHAR(255) cuts a longer value; assigning the text refuses it.
  if (column.type == ColumnType::kShortText) return name + "::text";
  if (column.type == ColumnType::kDouble && Floating(info, Dialect::kPostgres)) {
    return PgExactNumeric(name);
  }
  return name + "::" + TargetType(column, Dialect::kPostgres);
}

// True for a row whose value the type change would alter without the database refusing it:
// trailing blanks cut to fit VARCHAR(255) (both databases do so silently), a fraction rounded
// away, a key renumbered, sub-millisecond digits rounded, a float that would not read back
// the same. Empty when no value can change so.
std::string LossCondition(const Column& column, const ColumnInfo& info, Dialect dialect) {
  const std::string name = Quote(column.name);
  const bool pg = dialect == Dialect::kPostgres;
  switch (column.type) {
    case ColumnType::kShortText:
      // Counts trailing blanks too: 255 letters and one blank make 256, so the row is found.
      return pg ? "char_length(" + name + "::text) > 255" : "CHAR_LENGTH(" + name + ") > 255";
    case ColumnType::kInt:
    case ColumnType::kUint: {
      std::string condition;
      // 2.5 differs from its truncated value 2 and is found, while 3.0 equals 3 and passes.
      if (Fractional(info, dialect)) {
        condition = name + " <> " + (pg ? "trunc(" + name + ")" : "TRUNCATE(" + name + ", 0)");
      }
      // MySQL gives a key of 0 a new number when the column becomes AUTO_INCREMENT.
      if (!pg && column.key && !info.auto_increment) {
        // Both tests can apply: a decimal key gives "id" <> TRUNCATE("id", 0) OR "id" = 0.
        condition += (condition.empty() ? "" : " OR ") + name + " = 0";
      }
      return condition;
    }
    case ColumnType::kDouble:
      if (!pg || !Floating(info, dialect)) return "";
      // Converts there and back: for a real column, the numeric is cast to real again and must
      // equal the stored value.
      return PgExactNumeric(name) + "::" + info.data_type + " <> " + name;
    case ColumnType::kDateTime:
      if (pg || info.datetime_precision <= 3) return "";
      // MICROSECOND gives the whole fraction, so .123456 leaves 456 and is found, while .123000
      // leaves 0 and is kept.
      return "MICROSECOND(" + name + ") % 1000 <> 0";
    case ColumnType::kText:
      return "";
  }
  return "";
}

// Looks for the words anywhere in the default, in either case, as databases report it in different
// spellings, such as now() or current_timestamp(3).
bool DefaultsToNow(const ColumnInfo& info) {
  const std::string d = Lower(info.default_value);
  return d.find("current_timestamp") != std::string::npos || d.find("now()") != std::string::npos;
}

}  // namespace

std::string TypeSql(const Column& column, Dialect dialect) {
  return dialect == Dialect::kPostgres ? PostgresType(column) : MysqlType(column);
}

std::string ColumnSql(const Column& column, Dialect dialect) {
  std::string sql = PlainColumnSql(column, dialect);
  // Only for a column being created; one that already exists gets its constraint from
  // AddUniqueSql.
  if (column.unique) sql += " UNIQUE";
  return sql;
}

// Each column ends in a comma because the PRIMARY KEY clause always follows. The table must
// declare one key column, whose name fills that clause. Indexes are not part of this text;
// CreateIndexSql makes them.
std::string CreateTableSql(const Table& table, Dialect dialect) {
  std::string sql = "CREATE TABLE " + Quote(table.name) + " (";
  std::string key;
  for (const Column& c : table.columns) {
    sql += ColumnSql(c, dialect) + ", ";
    if (c.key) key = Quote(c.name);
  }
  sql += "PRIMARY KEY (" + key + ")";
  for (const ForeignKey& fk : table.foreign_keys) {
    sql += ", CONSTRAINT " + Quote(fk.name) + " FOREIGN KEY (" + Quote(fk.column) +
           ") REFERENCES " + Quote(fk.ref_table) + " (" + Quote(fk.ref_column) +
           ") ON UPDATE CASCADE ON DELETE CASCADE";
  }
  return sql + ")";
}

std::string AddColumnSql(const Table& table, const Column& column, Dialect dialect) {
  std::string sql = AlterTable(table) + "ADD COLUMN " + ColumnSql(column, dialect);
  // CREATE TABLE names the key in a clause of its own, so ColumnSql leaves it out and it is added
  // here. MySQL refuses an AUTO_INCREMENT column that is not a key.
  if (column.key) sql += " PRIMARY KEY";
  return sql;
}

std::string CreateIndexSql(const Table& table, const Index& index, Dialect dialect) {
  std::string target = Quote(index.column);
  // An upper index is settled first, so its mysql_prefix is not looked at.
  if (index.upper) {
    if (dialect == Dialect::kMySQL) return "";
    target = "upper(" + target + ")";
  } else if (index.mysql_prefix > 0 && dialect == Dialect::kMySQL) {
    // With a prefix of 191, te_email becomes "te_email"(191) on MySQL; PostgreSQL indexes the
    // whole column.
    target += "(" + std::to_string(index.mysql_prefix) + ")";
  }
  return "CREATE INDEX " + Quote(index.name) + " ON " + Quote(table.name) + " (" + target + ")";
}

std::string AddUniqueSql(const Table& table, const Column& column, Dialect dialect) {
  // The names match those the databases give an inline UNIQUE, so a table that got its
  // constraint here looks like one created with it.
  if (dialect == Dialect::kMySQL) {
    return AlterTable(table) + "ADD UNIQUE INDEX " + Quote(column.name) + " (" +
           Quote(column.name) + ")";
  }
  // Column user_email of a table t gives t_user_email_key.
  return AlterTable(table) + "ADD CONSTRAINT " +
         Quote(std::string(table.name) + "_" + std::string(column.name) + "_key") + " UNIQUE (" +
         Quote(column.name) + ")";
}

// Keep the clause equal to the one in CreateTableSql, so that old and new tables cascade alike.
std::string AddForeignKeySql(const Table& table, const ForeignKey& fk, Dialect) {
  return AlterTable(table) + "ADD CONSTRAINT " + Quote(fk.name) + " FOREIGN KEY (" +
         Quote(fk.column) + ") REFERENCES " + Quote(fk.ref_table) + " (" + Quote(fk.ref_column) +
         ") ON UPDATE CASCADE ON DELETE CASCADE";
}

std::vector<std::string> AlterColumnSql(const Table& table, const Column& column,
                                        const ColumnInfo& info, Dialect dialect) {
  const bool type_ok = TypeMatches(column, info, dialect);
  const bool default_ok = !column.default_now || DefaultsToNow(info);
  // False only for a column declared nullable, and not a key, that the database holds as NOT NULL.
  const bool null_ok = column.not_null || column.key || info.nullable;
  std::vector<std::string> out;
  if (dialect == Dialect::kMySQL) {
    const bool increment_ok = !column.key || info.auto_increment;
    if (!(type_ok && default_ok && null_ok && increment_ok)) {
      // MODIFY replaces the whole definition and drops what is not repeated, so a single
      // difference restates everything. UNIQUE stays out, as repeating it would add another index.
      out.push_back(AlterTable(table) + "MODIFY COLUMN " + PlainColumnSql(column, dialect));
    }
    return out;
  }
  const std::string alter = AlterTable(table) + "ALTER COLUMN " + Quote(column.name) + " ";
  // The type goes before the default: PostgreSQL could not carry CURRENT_TIMESTAMP, once set on a
  // text column, over to TIMESTAMPTZ and would refuse the type change.
  if (!type_ok) {
    out.push_back(alter + "TYPE " + TargetType(column, dialect) + " USING " +
                  PgUsing(column, info));
  }
  if (!default_ok) out.push_back(alter + "SET DEFAULT CURRENT_TIMESTAMP");
  if (!null_ok) out.push_back(alter + "DROP NOT NULL");
  return out;
}

std::string ValueLossSql(const Table& table, const Column& column, const ColumnInfo& info,
                         Dialect dialect) {
  // A column that needs no statement needs no search through its rows either.
  if (AlterColumnSql(table, column, info, dialect).empty()) return "";
  const std::string condition = LossCondition(column, info, dialect);
  if (condition.empty()) return "";
  return "SELECT 1 FROM " + Quote(table.name) + " WHERE " + condition + " LIMIT 1";
}

std::string ValueLossMessage(const Table& table, const Column& column, Dialect dialect) {
  return "cannot change " + std::string(table.name) + "." + std::string(column.name) + " to " +
         TargetType(column, dialect) + ": a stored value would not stay the same";
}

}  // namespace migration
