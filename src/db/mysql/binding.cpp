/*
 * Moves values between Value and the MYSQL_BIND buffers of the client library, in both directions.
 * ParamBinding fills its binds once, before execution. ResultBinding sets up one buffer per
 * column, which successive fetches reuse, and AppendCells copies each row out before the next
 * fetch. Both classes give the library raw pointers into their own vectors, which are therefore
 * sized at construction and must not grow later. Times must be written and read in the same mode,
 * or they come back shifted by the host's UTC offset.
 */
#include "db/mysql/binding.h"

#include <cstring>

namespace db::mysql {
namespace {

const date::time_zone* ZoneOf(TimeMode mode) {
  return mode == TimeMode::kLocal ? common::LocalZone() : nullptr;
}

}  // namespace

MYSQL_TIME ToMysqlTime(const common::Time& t, TimeMode mode) {
  const common::CivilTime c = common::ToCivil(t, ZoneOf(mode));
  MYSQL_TIME out{};
  out.year = static_cast<unsigned>(c.year);
  out.month = static_cast<unsigned>(c.month);
  out.day = static_cast<unsigned>(c.day);
  out.hour = static_cast<unsigned>(c.hour);
  out.minute = static_cast<unsigned>(c.minute);
  out.second = static_cast<unsigned>(c.second);
  // second_part counts microseconds: 123456789 ns is sent as 123456, and the last 789 ns are lost.
  out.second_part = static_cast<unsigned long>(c.nsec / 1000);
  out.time_type = MYSQL_TIMESTAMP_DATETIME;
  return out;
}

common::Time FromMysqlTime(const MYSQL_TIME& t, TimeMode mode) {
  if (t.month == 0 || t.day == 0) return common::Time::Zero();
  // The largest fraction, 999999 microseconds, becomes 999999000 ns, which still fits in 32 bits.
  const auto nsec = static_cast<std::int32_t>(t.second_part * 1000);
  const int year = static_cast<int>(t.year), month = static_cast<int>(t.month),
            day = static_cast<int>(t.day), hour = static_cast<int>(t.hour),
            minute = static_cast<int>(t.minute), second = static_cast<int>(t.second);
  if (mode == TimeMode::kLocal) {
    return common::FromCivil(common::LocalZone(), year, month, day, hour, minute, second, nsec);
  }
  return common::FromCivilUTC(year, month, day, hour, minute, second, nsec);
}

ParamBinding::ParamBinding(const std::vector<Value>& params, TimeMode mode)
    : storage_(params.size()), binds_(params.size()) {
  for (std::size_t k = 0; k < params.size(); ++k) {
    MYSQL_BIND& b = binds_[k];
    std::memset(&b, 0, sizeof b);
    Storage& s = storage_[k];
    const Value& v = params[k];
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
      s.i = *i;
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &s.i;
    } else if (const auto* u = std::get_if<std::uint64_t>(&v)) {
      s.u = *u;
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &s.u;
      // Without this flag the server would take values above 9223372036854775807 as negative.
      b.is_unsigned = 1;
    } else if (const auto* d = std::get_if<double>(&v)) {
      s.d = *d;
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = &s.d;
    } else if (const auto* text = std::get_if<std::string>(&v)) {
      s.length = static_cast<unsigned long>(text->size());
      b.buffer_type = MYSQL_TYPE_STRING;
      // The bind's buffer pointer is not const, hence the cast; the library only reads parameter
      // buffers.
      b.buffer = const_cast<char*>(text->data());
      b.buffer_length = s.length;
      b.length = &s.length;
    } else if (const auto* t = std::get_if<common::Time>(&v)) {
      s.t = ToMysqlTime(*t, mode);
      b.buffer_type = MYSQL_TYPE_DATETIME;
      b.buffer = &s.t;
      b.buffer_length = sizeof s.t;
    } else {
      // A null needs no buffer, as the type alone carries it.
      b.buffer_type = MYSQL_TYPE_NULL;
    }
  }
}

ResultBinding::ResultBinding(const MYSQL_FIELD* fields, unsigned count)
    : columns_(count), binds_(count) {
  for (unsigned k = 0; k < count; ++k) {
    const MYSQL_FIELD& f = fields[k];
    Column& c = columns_[k];
    MYSQL_BIND& b = binds_[k];
    std::memset(&b, 0, sizeof b);
    b.length = &c.length;
    b.is_null = &c.is_null;
    b.error = &c.error;
    switch (f.type) {
      case MYSQL_TYPE_TINY:
      case MYSQL_TYPE_SHORT:
      case MYSQL_TYPE_LONG:
      case MYSQL_TYPE_INT24:
      case MYSQL_TYPE_LONGLONG:
      case MYSQL_TYPE_YEAR:
        // Smaller integers are widened by the library to the 64-bit buffer. The flag decides the
        // sign: a TINYINT UNSIGNED of 200 must arrive as 200, not -56.
        c.kind = (f.flags & UNSIGNED_FLAG) ? Kind::kUint : Kind::kInt;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &c.i;
        b.is_unsigned = c.kind == Kind::kUint;
        break;
      case MYSQL_TYPE_FLOAT:
      case MYSQL_TYPE_DOUBLE:
        c.kind = Kind::kDouble;
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &c.d;
        break;
      case MYSQL_TYPE_DATE:
      case MYSQL_TYPE_NEWDATE:
      case MYSQL_TYPE_DATETIME:
      case MYSQL_TYPE_TIMESTAMP:
        c.kind = Kind::kTime;
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &c.t;
        b.buffer_length = sizeof c.t;
        break;
      case MYSQL_TYPE_NULL:
        c.kind = Kind::kNull;
        b.buffer_type = MYSQL_TYPE_NULL;
        break;
      default:
        c.kind = Kind::kText;
        // max_length is filled in only because the statement sets STMT_ATTR_UPDATE_MAX_LENGTH
        // before storing its result. It is 0 when the column holds nothing but empty or NULL
        // values, and one byte is then kept so the buffer is not empty.
        c.text.resize(f.max_length > 0 ? f.max_length : 1);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = c.text.data();
        b.buffer_length = static_cast<unsigned long>(c.text.size());
        break;
    }
  }
}

void ResultBinding::AppendCells(MYSQL_STMT* stmt, TimeMode mode, std::vector<Value>& cells) {
  for (unsigned k = 0; k < columns_.size(); ++k) {
    Column& c = columns_[k];
    // This test comes first because a NULL cell does not fill its buffer, which may still hold the
    // previous row's value.
    if (c.is_null || c.kind == Kind::kNull) {
      cells.emplace_back(nullptr);
      continue;
    }
    switch (c.kind) {
      case Kind::kInt:
        cells.emplace_back(static_cast<std::int64_t>(c.i));
        break;
      case Kind::kUint:
        // Unsigned values share the signed field, and the cast restores them: 18446744073709551615
        // is held as -1 and comes back whole.
        cells.emplace_back(static_cast<std::uint64_t>(c.i));
        break;
      case Kind::kDouble:
        cells.emplace_back(c.d);
        break;
      case Kind::kTime:
        cells.emplace_back(FromMysqlTime(c.t, mode));
        break;
      default:
        // length is the full size of the value even if the buffer was smaller. With a 4-byte
        // buffer and a length of 10, the branch below fetches all 10 bytes from offset 0.
        if (c.length <= c.text.size()) {
          cells.emplace_back(std::string(c.text.data(), c.length));
        } else {
          std::string whole(c.length, '\0');
          MYSQL_BIND b;
          std::memset(&b, 0, sizeof b);
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = whole.data();
          b.buffer_length = c.length;
          mysql_stmt_fetch_column(stmt, &b, k, 0);
          cells.emplace_back(std::move(whole));
        }
        break;
    }
  }
}

}  // namespace db::mysql
