#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/time.h"

namespace db {

// A bound parameter or a fetched cell. Parameters are always sent apart from the SQL
// text and bound by the server.
using Value =
    std::variant<std::nullptr_t, std::int64_t, std::uint64_t, double, std::string, common::Time>;

inline Value Text(std::string_view s) { return Value(std::string(s)); }

}  // namespace db
