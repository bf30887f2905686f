#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "model/pagination.h"

namespace utils {

// Never filled: answers that pass it carry null in their pagination slot.
inline const std::optional<std::vector<std::int64_t>> Pagination;

// The paging block of a list answer for `totalRows` rows; links are
// "<baseURL>/<nameModul>?page=N&limit=L". Needs a limit of at least 1 (a smaller one gives
// the all-zero block).
model::PaginationDetails CalculatePaginationDetails(std::int64_t totalRows,
                                                    model::Pagination pagination,
                                                    std::string_view baseURL,
                                                    std::string_view nameModul);

}  // namespace utils
