/*
 * Hands the query of a request to ParsePagination, adding no rules.
 */
#include "http/context.h"
#include "model/model.h"
#include "model/paging_parse.h"

namespace model {

Pagination Server::GeneratePaginationFromRequest(const http::Context& c) {
  return ParsePagination(c.Query());
}

}  // namespace model
