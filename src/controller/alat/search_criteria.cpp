/*
 * Joins the non-empty query values into comma-separated key:value pairs:
 * search=bor&comp_id=&outlet_id=3 gives "search:bor,outlet_id:3".
 */
#include <array>
#include <string_view>

#include "controller/alat/alat.h"

namespace controller::alat {

std::string BuildSearchCriteriaList(const http::Context& c) {
  static constexpr std::array<std::string_view, 5> kKeys = {"search", "comp_id", "outlet_id",
                                                            "start_date", "end_date"};
  std::string criteria;
  for (std::string_view key : kKeys) {
    const std::string_view value = c.Query().First(key);
    if (value.empty()) continue;
    // Tests the output, not the key's position, so skipped keys leave no stray comma.
    if (!criteria.empty()) criteria += ',';
    criteria += key;
    criteria += ':';
    criteria += value;
  }
  return criteria;
}

}  // namespace controller::alat
