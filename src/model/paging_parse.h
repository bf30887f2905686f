#pragma once

#include <cstdint>
#include <optional>

#include "http/values.h"
#include "model/pagination.h"

namespace model {

// The paging request of a list call from its decoded query string. The last value of
// "page" and "limit" counts when it is a positive decimal integer; anything else keeps the
// default. "sort" of the form column:direction becomes "column direction".
Pagination ParsePagination(const http::Values& query);

// Rows to skip before page `page` of `limit` rows; nullopt when (page - 1) * limit is
// beyond the 64-bit range, so that no row can be on that page. Needs page and limit >= 1.
std::optional<std::int64_t> PageOffset(std::int64_t page, std::int64_t limit);

}  // namespace model
