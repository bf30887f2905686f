// Arbitrary bytes as an access token (Authorization header and "token" query parameter),
// and as the claims of a correctly signed token so that the claim readers are reached too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/settings.h"
#include "helpers/jwt.h"
#include "helpers/tokens.h"

namespace {

constexpr std::int64_t kNow = 1700000000;
constexpr std::string_view kSecret = "fuzz-secret";

std::string PercentEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

// Header values cannot carry line breaks or NUL; the server's parser never delivers them.
std::string HeaderSafe(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '\r' && c != '\n' && c != '\0') out += c;
  }
  return out;
}

void Check(const http::Request& request) {
  (void)helpers::ExtractToken(request);
  (void)helpers::VerifyToken(request, kNow);
  (void)helpers::ExtractTokenAuth(request, kNow);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  common::Jwtsecret = std::string(kSecret);
  std::string_view input(reinterpret_cast<const char*>(data), size);

  http::Request with_header{http::bhttp::verb::post, "/api/v1/auth/logout", 11};
  with_header.set(http::bhttp::field::authorization, HeaderSafe(input));
  Check(with_header);

  http::Request with_query{http::bhttp::verb::post, "/x?token=" + PercentEncode(input), 11};
  Check(with_query);

  auto token = helpers::SignHS256(input, kSecret);
  if (token.ok()) {
    http::Request with_signed{http::bhttp::verb::post, "/x", 11};
    with_signed.set(http::bhttp::field::authorization, "Bearer " + *token);
    Check(with_signed);
  }
  return 0;
}
