/*
 * Turns database cells into text, choosing the form by the type the cell holds.
 */
#include "db/value_text.h"

#include <charconv>

namespace db {

std::string DoubleText(double d) {
  // The shortest form of a double takes at most 24 characters, so 32 are enough.
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

std::string CellText(const Value& v) {
  // The cases follow the order of Value's alternatives and must change with it; the default is the
  // date-time at index 5.
  switch (v.index()) {
    case 0:
      return "<nil>";
    case 1:
      return std::to_string(std::get<std::int64_t>(v));
    case 2:
      return std::to_string(std::get<std::uint64_t>(v));
    case 3:
      return DoubleText(std::get<double>(v));
    case 4:
      return std::get<std::string>(v);
    default:
      return common::FormatRFC3339(std::get<common::Time>(v), nullptr);
  }
}

}  // namespace db
