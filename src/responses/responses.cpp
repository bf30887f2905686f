#include "responses/responses.h"

#include <utility>

#include "http/context.h"

namespace responses {

unsigned ErrorStatus(std::int64_t metaCode) {
  if (metaCode == 401 || metaCode == 403 || metaCode == 449) {
    return static_cast<unsigned>(metaCode);
  }
  return 400;
}

void WriteEnvelope(http::Context& w, unsigned status, std::optional<std::string> body) {
  w.Write(status, "application/json; charset=utf-8", body ? std::move(*body) : std::string());
  if (!body) w.Abort();
}

}  // namespace responses
