#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/value.h"

namespace model {

// The conditions and ordering that a criteria string selects for the user list. Only
// fixed SQL text comes from here; every request value travels in `params`.
struct UsersListFilter {
  std::string where;  // empty, or " WHERE " followed by the conditions joined by AND
  std::vector<db::Value> params;
  std::string order_by = "\"user\".user_id desc";
};

// Reads the "key:value" items of `filter` (joined by commas): "search" (a later one wins),
// "level_id" (each adds a condition) and "order:column:direction", accepted only for a
// column of the list and asc or desc in any letter case. Other keys are ignored.
UsersListFilter InterpretUsersCriteria(std::string_view filter);

// The LIKE pattern of a name search: the value lower-cased, between "%" signs. "%" and "_"
// stay wildcards; the pattern is meant for ESCAPE '!', so "!" is doubled and a backslash
// is an ordinary character on every database.
std::string NameSearchPattern(std::string_view value);

}  // namespace model
