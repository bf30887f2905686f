#pragma once

#include <string_view>
#include <vector>

// The declared layout of the eight tables the migration owns.
namespace migration {

enum class ColumnType {
  kInt,        // signed 64-bit
  kUint,       // unsigned 64-bit
  kShortText,  // up to 255 characters
  kText,
  kDouble,
  kDateTime,
};

struct Column {
  std::string_view name;
  ColumnType type;
  bool key = false;  // the auto-increment primary key
  bool not_null = false;
  bool default_now = false;
  bool unique = false;
};

// A lookup index. `upper` indexes upper(column) (PostgreSQL only: MySQL's collation already
// compares without case); `mysql_prefix` indexes that many leading characters, as MySQL
// cannot index a whole LONGTEXT.
struct Index {
  std::string_view name;
  std::string_view column;
  int mysql_prefix = 0;
  bool upper = false;
};

// A reference to another table's column, cascading updates and deletes.
struct ForeignKey {
  std::string_view name;
  std::string_view column;
  std::string_view ref_table;
  std::string_view ref_column;
};

struct Table {
  std::string_view name;
  std::vector<Column> columns;
  std::vector<Index> indexes = {};
  std::vector<ForeignKey> foreign_keys = {};
};

// In migration order: a referenced table comes before the tables that refer to it.
const std::vector<Table>& Tables();

}  // namespace migration
