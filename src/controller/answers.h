#pragma once

#include <string_view>

#include "http/context.h"
#include "responses/responses.h"
#include "utils/pagination.h"

namespace controller {

// The usual failure answer of the write handlers: 400, status "Error", null pagination.
inline void Fail(http::Context& c, std::string_view message) {
  responses::ErrorResponses(c, 400, "Error", message, false, utils::Pagination, nullptr);
}

}  // namespace controller
