/*
 * Builds the text of request-log lines and hides secrets in query strings. FormatRequestLog lays
 * out the columns, using FormatLatency for the duration, and FormatTiming gives a suffix the
 * caller may append. FormatRequestLog prints the path as it gets it, so a caller that includes a
 * query must pass it through MaskCredentials first.
 */
#include "http/request_log.h"

#include <ctime>

#include "common/text.h"
#include "http/values.h"

namespace http {

namespace {

// Integer part and up to `digits` fraction digits of value/unit, trailing zeros dropped.
std::string Fixed(std::int64_t value, std::int64_t unit, int digits) {
  // `unit` must be 10 to the power of `digits`. Filling from the right keeps leading zeros:
  // 1050000 over 1000000 with 6 digits has the fraction "050000", which gives "1.05".
  std::string out = std::to_string(value / unit);
  std::int64_t frac = value % unit;
  if (frac == 0) return out;
  std::string f(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    f[static_cast<std::size_t>(i)] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  while (!f.empty() && f.back() == '0') f.pop_back();
  return out + "." + f;
}

// `shown` is the width in columns, which is less than s.size() when the text holds multi-byte
// characters.
std::string PadLeft(std::string s, std::size_t width, std::size_t shown) {
  return shown >= width ? s : std::string(width - shown, ' ') + s;
}

std::string PadRight(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

}  // namespace

std::string FormatLatency(std::chrono::nanoseconds latency) {
  const std::int64_t ns = latency.count();
  if (ns == 0) return "0s";
  // Formats the positive duration and puts the sign in front, so the ranges below need only handle
  // values above zero.
  if (ns < 0) return "-" + FormatLatency(-latency);
  if (ns < 1'000) return std::to_string(ns) + "ns";
  if (ns < 1'000'000) return Fixed(ns, 1'000, 3) + "µs";
  if (ns < 1'000'000'000) return Fixed(ns, 1'000'000, 6) + "ms";
  const std::int64_t hours = ns / 3'600'000'000'000;
  const std::int64_t minutes = ns / 60'000'000'000 % 60;
  const std::string seconds = Fixed(ns % 60'000'000'000, 1'000'000'000, 9) + "s";
  // Minutes are printed even when zero once there are hours, so exactly one hour reads "1h0m0s".
  // 123.5 seconds has no hours and reads "2m3.5s".
  if (hours > 0) return std::to_string(hours) + "h" + std::to_string(minutes) + "m" + seconds;
  if (minutes > 0) return std::to_string(minutes) + "m" + seconds;
  return seconds;
}

std::string FormatRequestLog(std::chrono::system_clock::time_point when, unsigned status,
                             std::chrono::nanoseconds latency, std::string_view client_ip,
                             std::string_view method, std::string_view path,
                             std::string_view request_id) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d - %H:%M:%S", &local);
  if (latency > std::chrono::minutes(1)) {
    // Above a minute the fraction is dropped to keep the column short: 63.7 seconds shows as
    // "1m3s".
    latency = std::chrono::duration_cast<std::chrono::seconds>(latency);
  }
  std::string lat = FormatLatency(latency);
  // "µ" is two bytes but one column.
  const std::size_t lat_columns = lat.size() - (lat.find("µ") != std::string::npos ? 1 : 0);
  char code[8];
  std::snprintf(code, sizeof code, "%3u", status);
  std::string line = "[HTTP] ";
  line += stamp;
  line += " | ";
  line += code;
  line += " | ";
  line += PadLeft(std::move(lat), 13, lat_columns);
  line += " | ";
  line += PadLeft(std::string(client_ip), 15, client_ip.size());
  line += " | ";
  // Seven columns fit "OPTIONS" and "CONNECT"; a longer method is not cut and shifts the rest of
  // the line.
  line += PadRight(std::string(method), 7);
  line += " ";
  line += common::Quote(path);
  line += " | rid=";
  line += request_id;
  return line;
}

std::string FormatTiming(const loop::Timing& timing) {
  return " | db=" + FormatLatency(timing.database) + " pool=" + FormatLatency(timing.pool) +
         " handover=" + FormatLatency(timing.handover);
}

bool IsSecretName(std::string_view name) {
  const std::string lower = common::ToLower(name);
  for (const std::string_view part : {"pass", "secret", "token"}) {
    if (lower.find(part) != std::string::npos) return true;
  }
  return false;
}

// Works pair by pair and copies the separators as they were: "user=a&access_token=b;x" becomes
// "user=a&access_token=***;x". A pair without "=" has no value to hide and is copied whole.
std::string MaskCredentials(std::string_view query) {
  std::string out;
  out.reserve(query.size());
  while (true) {
    // ";" splits too: the query parser skips such pairs, but what a client put there may
    // still be a secret.
    const std::size_t end = query.find_first_of("&;");
    const std::string_view pair = query.substr(0, end);
    const std::size_t eq = pair.find('=');
    std::string key;
    std::string error;
    // A name that does not decode cannot be shown harmless, so its value is masked too.
    const bool masked = eq != std::string_view::npos &&
                        (!QueryUnescape(pair.substr(0, eq), key, error) || IsSecretName(key));
    // Shows the name as sent, not decoded: "p%61ss=x" is recognised as "pass" but logged as
    // "p%61ss=***".
    out += masked ? std::string(pair.substr(0, eq + 1)) + "***" : std::string(pair);
    if (end == std::string_view::npos) return out;
    out += query[end];
    query.remove_prefix(end + 1);
  }
}

}  // namespace http
