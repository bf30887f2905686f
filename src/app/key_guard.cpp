/*
 * Builds the handler that checks the x-api-key header: returning without an answer lets the
 * request go on, while a refusal writes its answer and then aborts.
 */
#include "app/start_app.h"
#include "json/writer.h"
#include "middlewares/key.h"
#include "responses/responses.h"

namespace app {

http::HandlerFunc ValidateKeyMiddleware() {
  return [](http::Context& c) {
    const std::string_view key = c.Header("x-api-key");
    if (key.empty()) {
      responses::ErrorResponses(c, 400, "Error", "Failed", false, json::kEmptyList, nullptr);
      c.Abort();
      return;
    }
    const auto valid = middlewares::IsRequestValid(key);
    // A check that fails to run is refused with the same 403 as a wrong key.
    if (valid.ok() && *valid) return;
    responses::ErrorResponses(c, 403, "Error", "Request Invalid", false, json::kEmptyList, nullptr);
    c.Abort();
  };
}

}  // namespace app
