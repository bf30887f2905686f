#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace http {

// Taken from the request when the client (or a proxy in front) sends it, and set on every
// answer the router gives, redirects and 404s included.
inline constexpr std::string_view kRequestIdHeader = "X-Request-Id";
inline constexpr std::size_t kMaxRequestIdLength = 64;

// The id a request is logged and answered under: the client's X-Request-Id cleaned by
// CleanRequestId when anything usable remains, otherwise NewRequestId().
std::string RequestIdFor(std::string_view sent);

// Keeps only visible ASCII (no blanks, no control or non-ASCII bytes) and at most
// kMaxRequestIdLength characters, so a client's id can neither forge a log line nor
// bloat it. Empty when nothing usable remains.
std::string CleanRequestId(std::string_view sent);

// 16 random lower-case hex digits: unique enough to tell requests apart across instances,
// and cheap (no system call per request).
std::string NewRequestId();

}  // namespace http
