#pragma once

#include <boost/json/object.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

// Compact JSON Web Signatures (RFC 7515) under the HMAC-SHA2 family, the only family this
// system signs or accepts. Knows nothing of settings; tokens.h supplies key and clock.
namespace helpers {

// Longer tokens are refused before any decoding; ours are a few hundred bytes.
inline constexpr std::size_t kMaxTokenSize = 8 * 1024;

// A token that passed every check: its decoded header and claims (numbers as parsed; read
// them as doubles) and the HMAC algorithm it was signed with.
struct Token {
  boost::json::object header;
  boost::json::object claims;
  std::string alg;
};

// header.claims.signature with the header {"alg":"HS256","typ":"JWT"}; `claims_json` is
// used verbatim.
common::Result<std::string> SignHS256(std::string_view claims_json, std::string_view key);

// A JSON number as a double (token claims are read that way); nullopt for other values.
std::optional<double> NumberOf(const boost::json::value& v);

// Decodes and verifies `raw` at Unix second `now`: three base64url parts whose first two are
// JSON objects; a known "alg" of the HMAC family ("unexpected signing method: <alg>" for
// the other known ones); "exp" (valid while now <= exp), "iat" and "nbf" (not before them)
// when present and not 0; the signature under `key`, compared in constant time.
common::Result<Token> ParseToken(std::string_view raw, std::string_view key, std::int64_t now);

}  // namespace helpers
