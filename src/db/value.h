#pragma once

#include <cstdint>
#include <optional>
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

// SQL NULL for an absent optional column, the value otherwise.
template <class T>
Value OrNull(const std::optional<T>& v) {
  return v ? Value(*v) : Value(nullptr);
}

}  // namespace db
