#pragma once

#include <string>

#include "http/values.h"

namespace controller::users {

// "key:value" items joined by commas for the keys search, comp_id, role_id, outlet_id and
// guest, in that order: the first value of each, empty ones left out, values verbatim.
std::string SearchCriteria(const http::Values& query);

}  // namespace controller::users
