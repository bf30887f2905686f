#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/time.h"
#include "db/value.h"

namespace db::postgres {

// A parameter in PostgreSQL's text format. Date-times carry an explicit UTC offset
// ("2025-01-01 00:00:00.000000+00") so the session time zone cannot shift them.
std::string ParamText(const Value& v);

// Reads the ISO output of timestamptz ("2025-01-01 07:00:00.5+07", offsets with minutes
// or seconds, " BC"), of timestamp (read as UTC) and of date. nullopt for anything else,
// such as "infinity".
std::optional<common::Time> ParseTimestamp(std::string_view text);

// A text cell of column type `oid` as the value the rows hold: integers, floating and
// numeric values as numbers, date-times as instants, booleans as 0 or 1, the rest as text.
Value DecodeCell(unsigned oid, std::string_view text);

}  // namespace db::postgres
