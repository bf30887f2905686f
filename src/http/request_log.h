#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "loop/timing.h"

namespace http {

// One request-log line (no newline), ending in the request's id:
// [HTTP] 2025/07/07 - 10:00:00 | 200 |     1.234567ms |       127.0.0.1 | GET      "/api/v1/" |
// rid=5f0c3a9e1b7d2e44 `when` is shown in the host's local time.
std::string FormatRequestLog(std::chrono::system_clock::time_point when, unsigned status,
                             std::chrono::nanoseconds latency, std::string_view client_ip,
                             std::string_view method, std::string_view path,
                             std::string_view request_id);

// What a request-log line ends with when timing is on: where the handler waited, as
// " | db=1.2ms pool=0s handover=0s" (the database's answers, a connection, a worker thread).
std::string FormatTiming(const loop::Timing& timing);

// Whether a parameter of this (decoded) name carries a secret: its name holds "pass",
// "secret" or "token" in any letter case (password, user_pass, te_pass, access_token, ...).
bool IsSecretName(std::string_view name);

// A raw query string as the request log shows it: the values of secret-bearing parameters
// (IsSecretName of the percent-decoded name, or a name that does not decode) replaced by
// "***", so that a log never holds a usable credential. Everything else stays verbatim.
std::string MaskCredentials(std::string_view query);

// A duration the way operators read it: "850ns", "12.5µs", "1.234567ms", "2m3.5s".
std::string FormatLatency(std::chrono::nanoseconds latency);

}  // namespace http
