#pragma once

#include <string_view>

#include "common/result.h"
#include "http/context.h"
#include "responses/responses.h"
#include "utils/pagination.h"

namespace controller {

// The usual failure answer of the write handlers: 400, status "Error", null pagination.
inline void Fail(http::Context& c, std::string_view message) {
  responses::ErrorResponses(c, 400, "Error", message, false, utils::Pagination, nullptr);
}

// The answer to a lookup of one row that failed: `not_found` when there is no such row, the
// failed read's text when the database could not be asked (which proves nothing missing).
inline void FailLookup(http::Context& c, const common::Error& error, std::string_view not_found) {
  Fail(c, error.IsNotFound() ? not_found : "Gagal mengambil data");
}

}  // namespace controller
