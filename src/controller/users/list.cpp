#include "common/settings.h"
#include "controller/users/criteria.h"
#include "controller/users/users.h"
#include "helpers/strconv.h"
#include "json/writer.h"
#include "model/model.h"
#include "responses/responses.h"
#include "utils/pagination.h"

namespace controller::users {

std::string BuildSearchCriteriaList(const http::Context& c) { return SearchCriteria(c.Query()); }

void GetAllUsers(http::Context& c) {
  const std::string& baseURL = common::Mainclientorigin;
  auto& model = model::Model();
  model::Pagination pagination = model.GeneratePaginationFromRequest(c);
  const std::string searchCriteria = BuildSearchCriteriaList(c);
  auto page = model.GetUsersListComp(c.ctx(), pagination, searchCriteria);
  if (!page.ok()) {
    responses::ErrorResponses(c, 400, "Error", page.error().message, false, json::kEmptyList,
                              nullptr);
    return;
  }
  const auto details = utils::CalculatePaginationDetails(page->total, pagination, baseURL, "users");
  responses::SuccesResponses(c, 200, "Success", "Data berhasil diambil", true, details, page->rows);
}

void GetUserById(http::Context& c) {
  const auto id = helpers::Atoi(c.Param("id"));
  if (!id.ok()) {
    responses::ErrorResponses(c, 400, "Error", "Invalid ID format", false, nullptr, nullptr);
    return;
  }
  auto user = model::Model().GetUserCompById(c.ctx(), static_cast<std::uint64_t>(*id));
  if (!user.ok()) {
    responses::ErrorResponses(c, 400, "Error", user.error().message, false, nullptr, nullptr);
    return;
  }
  responses::SuccesResponses(c, 200, "Success", "Data berhasil diambil", true, nullptr, *user);
}

}  // namespace controller::users
