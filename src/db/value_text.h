#pragma once

#include <string>

#include "db/value.h"

namespace db {

// The text form of a cell as Row::Text gives it: integers in decimal, doubles in their
// shortest round-trip form, date-times in RFC 3339 (UTC), NULL as "<nil>".
std::string CellText(const Value& v);

// The shortest text that reads back as the same double ("15000", "0.1", "1e+21").
std::string DoubleText(double d);

}  // namespace db
