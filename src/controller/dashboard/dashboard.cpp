/*
 * Answers with the dashboard data read through the model, or with 400 and the model's message when
 * that read fails.
 */
#include "controller/dashboard/dashboard.h"

#include "json/writer.h"
#include "model/model.h"
#include "responses/responses.h"

namespace controller::dashboard {

void GetDashboardInfo(http::Context& c) {
  auto info = model::Model().GetDashboardVoteInfo(c.ctx());
  if (!info.ok()) {
    responses::ErrorResponses(c, 400, "Error", info.error().message, false, json::kEmptyList,
                              nullptr);
    return;
  }
  // The result is dereferenced only here, past the early return for a failed read.
  responses::SuccesResponses(c, 200, "Success", "Data berhasil diambil", false, json::kEmptyList,
                             *info);
}

}  // namespace controller::dashboard
