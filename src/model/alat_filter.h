#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/time.h"
#include "db/value.h"

namespace date {
class time_zone;
}

// How the equipment list reads its criteria string ("key:value" items joined by commas):
// which conditions it adds, how it orders, and whether it is a search.
namespace model {

struct AlatListQuery {
  std::string where;              // "" or " WHERE <condition> AND ..."
  std::vector<db::Value> params;  // one per placeholder of `where`, in order
  std::string order_by;           // "" or " ORDER BY <column> ASC|DESC"
  bool has_search = false;        // a search always serves the first page
};

// Reads `filter`. Integer and date values are converted here rather than by the database,
// so that PostgreSQL and MySQL accept the same texts and agree on the instant a date
// names; a value that does not convert fails the whole list. Dates are wall-clock times
// in `zone` (null: UTC).
common::Result<AlatListQuery> ParseAlatFilter(std::string_view filter, const date::time_zone* zone);

// A filter integer: optional blanks, an optional sign, decimal digits within 64 bits.
std::optional<std::int64_t> ParseFilterInteger(std::string_view text);

// A filter date: optional blanks around Y-M-D (four-digit year, one- or two-digit month
// and day), optionally followed by a space or "T" and an hour of one or two digits. The
// item format cuts a value at its first colon, so minutes can never arrive.
std::optional<common::Time> ParseFilterDate(std::string_view text, const date::time_zone* zone);

}  // namespace model
