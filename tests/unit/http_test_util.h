/*
 * Builds HTTP/1.1 requests in memory for tests that call handlers without a connection.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "http/context.h"

namespace http_test {

// A request as a client would send it.
inline http::Request MakeRequest(http::bhttp::verb method, std::string target,
                                 std::string content_type = "", std::string body = "",
                                 std::vector<std::pair<std::string, std::string>> headers = {}) {
  http::Request req{method, target, 11};
  if (!content_type.empty()) req.set(http::bhttp::field::content_type, content_type);
  // insert keeps repeated names as separate fields, where set would replace the earlier one.
  for (const auto& [k, v] : headers) req.insert(k, v);
  req.body() = std::move(body);
  // Derives Content-Length from the body, so the body must be in place first.
  req.prepare_payload();
  return req;
}

}  // namespace http_test
