// The catalogue's list and detail.
#include "common/settings.h"
#include "controller/alat/alat.h"
#include "helpers/strconv.h"
#include "json/writer.h"
#include "model/model.h"
#include "responses/responses.h"
#include "utils/pagination.h"

namespace controller::alat {

// Paging comes from the request and the filter from BuildSearchCriteriaList; both go to the model
// in one read. A failed read answers 400 with the model's message and an empty list where success
// puts the page details.
void GetAllAlat(http::Context& c) {
  auto& model = model::Model();
  model::Pagination pagination = model.GeneratePaginationFromRequest(c);
  const std::string searchCriteria = BuildSearchCriteriaList(c);
  auto page = model.GetAlatList(c.ctx(), pagination, searchCriteria);
  if (!page.ok()) {
    return responses::ErrorResponses(c, 400, "Error", page.error().message, false, json::kEmptyList,
                                     nullptr);
  }
  // Worked out after the read because it needs the total that the read returns.
  const auto details =
      utils::CalculatePaginationDetails(page->total, pagination, common::Mainclientorigin, "alat");
  responses::SuccesResponses(c, 200, "Success", "Data berhasil diambil", true, details, page->rows);
}

// The id is parsed before the model is asked, so a malformed one answers 400 without a lookup.
void GetAlatById(http::Context& c) {
  const auto id = helpers::Atoi(c.Param("id"));
  if (!id.ok()) {
    return responses::ErrorResponses(c, 400, "Error", "Invalid ID format", false, utils::Pagination,
                                     nullptr);
  }
  auto row = model::Model().GetAlatById(c.ctx(), *id);
  // Any lookup error answers 400 with its own message; unlike FailLookup, not-found is not singled
  // out.
  if (!row.ok()) {
    return responses::ErrorResponses(c, 400, "Error", row.error().message, false, utils::Pagination,
                                     nullptr);
  }
  responses::SuccesResponses(c, 200, "Success", "Data berhasil diambil", true, utils::Pagination,
                             *row);
}

}  // namespace controller::alat
