// Decodes arbitrary bytes as a query string, then encodes the pairs again and checks that
// decoding the encoding gives the same pairs back. Also runs the other small text
// decoders of requests (percent-decoded paths, media types) for crashes, and checks that
// the request log's masking leaves no secret-bearing value that the parser would bind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/media_type.h"
#include "http/request_log.h"
#include "http/target.h"
#include "http/values.h"

namespace {

std::string Encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    const auto u = static_cast<unsigned char>(ch);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) {
      out.push_back(ch);
    } else if (ch == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view data(reinterpret_cast<const char*>(bytes), size);

  std::string error;
  const http::Values values = http::ParseQuery(data, error);
  std::string encoded;
  for (const auto& [k, v] : values.pairs()) {
    if (!encoded.empty()) encoded += '&';
    encoded += Encode(k) + "=" + Encode(v);
  }
  std::string again_error;
  const http::Values again = http::ParseQuery(encoded, again_error);
  if (!again_error.empty()) __builtin_trap();
  // A pair with an empty key and value encodes as "=", which decodes the same; a
  // wholly empty pair cannot arise, since empty segments are skipped.
  if (again.pairs() != values.pairs()) __builtin_trap();
  if (error.empty() && data.find(';') != std::string_view::npos) __builtin_trap();

  const http::Values logged = http::ParseQuery(http::MaskCredentials(data));
  for (const auto& [k, v] : logged.pairs()) {
    if (http::IsSecretName(k) && !v.empty() && v != "***") __builtin_trap();
  }

  if (const auto path = http::PathUnescape(data)) {
    if (path->size() > data.size()) __builtin_trap();
  }
  const std::string clean = http::CleanPath(data);
  if (clean.empty() || clean.front() != '/' || clean.find("//") != std::string::npos) {
    __builtin_trap();
  }
  if (http::CleanPath(clean) != clean) __builtin_trap();

  if (auto media = http::ParseMediaType(data); media.ok()) {
    if (media->type.empty()) __builtin_trap();
  }
  return 0;
}
