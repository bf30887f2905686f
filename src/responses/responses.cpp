/*
 * Sends an encoded envelope, or an empty body when there is none.
 */
#include "responses/responses.h"

#include <utility>

#include "http/context.h"

namespace responses {

void WriteEnvelope(http::Context& w, unsigned status, std::optional<std::string> body) {
  w.Write(status, "application/json; charset=utf-8", body ? std::move(*body) : std::string());
  // Moving the string out leaves the optional engaged, so this test still holds.
  if (!body) w.Abort();
}

}  // namespace responses
