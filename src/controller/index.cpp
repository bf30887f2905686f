/*
 * Answers with a fixed welcome message and null data, without asking the model for anything.
 */
#include "controller/index.h"

#include "json/writer.h"
#include "responses/responses.h"

namespace controller {

void Index(http::Context& c) {
  responses::SuccesResponses(c, 200, "Success", "Welcome to TALLIROW", false, json::kEmptyList,
                             nullptr);
}

}  // namespace controller
