#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

// One blocking HTTP exchange over libcurl, with time-outs so that a storage outage fails
// the upload instead of holding the request forever.
namespace services::storage {

struct HttpRequest {
  std::string method;  // "GET", "PUT", "POST"
  std::string url;
  std::vector<std::string> headers;  // "Name: value" lines
  std::string_view body;             // must outlive Perform
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

struct Timeouts {
  long connect_ms = 5000;
  long total_ms = 60000;
};

// Any answer the server gives is returned, whatever its status; only transport failures
// (refused connection, time-out, TLS) are errors.
common::Result<HttpResponse> Perform(const HttpRequest& request, const Timeouts& timeouts = {});

// "status 403: <start of body>", for error texts.
std::string DescribeFailure(const HttpResponse& response);

}  // namespace services::storage
