/*
 * Performs one HTTP request on a fresh libcurl handle and collects the answer in memory. Headers
 * are built first, then the options are set, and the blocking transfer runs last. The header list,
 * the error buffer and the request body are only lent to curl, so they must stay alive until the
 * transfer ends.
 */
#include "services/storage/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "loop/blocking.h"

namespace services::storage {
namespace {

// Answers of storage services are small; anything larger is not one of them.
constexpr std::size_t kMaxResponseBody = 1 << 20;
constexpr std::size_t kExcerpt = 300;

using CurlPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using SlistPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

void GlobalInit() {
  // curl's global setup must happen before the first handle is made; call_once makes threads that
  // arrive together wait for it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const std::size_t n = size * count;
  // A body of exactly 1048576 bytes still passes; one more byte ends the transfer.
  if (body->size() + n > kMaxResponseBody) return 0;  // makes curl fail the transfer
  body->append(data, n);
  return n;
}

}  // namespace

common::Result<HttpResponse> Perform(const HttpRequest& request, const Timeouts& timeouts) {
  GlobalInit();
  CurlPtr curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return common::Error{"cannot create HTTP client"};

  SlistPtr headers(nullptr, &curl_slist_free_all);
  auto add_header = [&headers](const char* line) {
    curl_slist* next = curl_slist_append(headers.get(), line);
    if (next != nullptr) {
      // Appending to a list returns its old head, so a plain reset would free the list just
      // stored. On failure the old list stays owned.
      headers.release();
      headers.reset(next);
    }
    return next != nullptr;
  };
  for (const auto& line : request.headers) {
    if (!add_header(line.c_str())) return common::Error{"cannot build HTTP headers"};
  }
  // No "Expect: 100-continue" round trip before the body.
  if (!add_header("Expect:")) return common::Error{"cannot build HTTP headers"};

  HttpResponse response;
  char error[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for time-outs, which is unfit for a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeouts.connect_ms);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeouts.total_ms);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    // POSTFIELDS sends the body from our buffer without a copy; the method is then set
    // explicitly for PUT.
    // A null pointer would make curl read the body from stdin.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data());
    // The view need not end in a terminator and may hold NUL bytes, so curl must be told the
    // length.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    if (request.method != "POST") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  }

  loop::WillBlock("a storage request");
  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    std::string text = error[0] != '\0' ? error : curl_easy_strerror(rc);
    return common::Error{request.method + " " + request.url + ": " + text};
  }
  // A 404 or 500 also gets here; callers judge the status themselves.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

std::string DescribeFailure(const HttpResponse& response) {
  std::string out = "status " + std::to_string(response.status);
  if (!response.body.empty()) {
    out += ": " + response.body.substr(0, kExcerpt);
  }
  return out;
}

}  // namespace services::storage
