#pragma once

#include <mysql.h>

#include <string>
#include <vector>

#include "common/time.h"
#include "db/db.h"

namespace db::mysql {

// How date-times travel: as UTC wall-clock times (TCP sessions run in +00:00) or as the
// host's local wall-clock times (the Unix socket connection).
enum class TimeMode { kUtc, kLocal };

MYSQL_TIME ToMysqlTime(const common::Time& t, TimeMode mode);
// The zero date "0000-00-00" (and any date without month or day) reads as the zero time.
common::Time FromMysqlTime(const MYSQL_TIME& t, TimeMode mode);

// Parameter buffers for mysql_stmt_bind_param. Text is borrowed from `params`, which must
// stay alive until the statement has executed.
class ParamBinding {
 public:
  ParamBinding(const std::vector<Value>& params, TimeMode mode);
  ParamBinding(const ParamBinding&) = delete;
  ParamBinding& operator=(const ParamBinding&) = delete;
  MYSQL_BIND* binds() { return binds_.data(); }

 private:
  struct Storage {
    long long i = 0;
    unsigned long long u = 0;
    double d = 0;
    MYSQL_TIME t{};
    unsigned long length = 0;
  };
  std::vector<Storage> storage_;
  std::vector<MYSQL_BIND> binds_;
};

// Result buffers typed by each column's field type: integers as 64-bit (unsigned when the
// column is), floating columns as doubles, date-times as MYSQL_TIME, everything else
// (DECIMAL, text, blobs) as text sized to the longest value of the stored result.
class ResultBinding {
 public:
  ResultBinding(const MYSQL_FIELD* fields, unsigned count);
  ResultBinding(const ResultBinding&) = delete;
  ResultBinding& operator=(const ResultBinding&) = delete;
  MYSQL_BIND* binds() { return binds_.data(); }
  // Appends the cells of the row just fetched; text longer than its buffer is fetched again
  // whole.
  void AppendCells(MYSQL_STMT* stmt, TimeMode mode, std::vector<Value>& cells);

 private:
  enum class Kind { kInt, kUint, kDouble, kTime, kText, kNull };
  struct Column {
    Kind kind = Kind::kText;
    long long i = 0;
    double d = 0;
    MYSQL_TIME t{};
    std::string text;
    unsigned long length = 0;
    my_bool is_null = 0;
    my_bool error = 0;
  };
  std::vector<Column> columns_;
  std::vector<MYSQL_BIND> binds_;
};

}  // namespace db::mysql
