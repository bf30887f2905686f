#include "controller/users/criteria.h"

#include <string_view>

namespace controller::users {

std::string SearchCriteria(const http::Values& query) {
  static constexpr std::string_view kKeys[] = {"search", "comp_id", "role_id", "outlet_id",
                                               "guest"};
  std::string criteria;
  for (const std::string_view key : kKeys) {
    const std::string_view value = query.First(key);
    if (value.empty()) continue;
    if (!criteria.empty()) criteria += ',';
    criteria.append(key).append(":").append(value);
  }
  return criteria;
}

}  // namespace controller::users
