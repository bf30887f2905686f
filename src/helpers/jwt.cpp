/*
 * Signs and verifies compact HMAC tokens without shared state. Signing encodes the header and the
 * claims, computes the MAC over the joined text and appends it as the third part. Parsing runs in
 * a fixed order: size, split into parts, decoding of header and claims, algorithm, times,
 * signature. The first step that fails decides the error, and a Token is built after the last one
 * passes.
 */
#include "helpers/jwt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <boost/json/parse.hpp>
#include <cmath>
#include <optional>

#include "common/encoding.h"

namespace helpers {
namespace {

constexpr std::string_view kHS256Header = R"({"alg":"HS256","typ":"JWT"})";

// Matching is exact, so "hs256" gets null like any other name outside these three. ParseToken then
// asks IsForeignMethod which of two errors to report.
const EVP_MD* HmacDigest(std::string_view alg) {
  if (alg == "HS256") return EVP_sha256();
  if (alg == "HS384") return EVP_sha384();
  if (alg == "HS512") return EVP_sha512();
  return nullptr;
}

// Signing methods that exist but are never accepted here: a token naming one of them was
// not made by this system, whatever its signature says.
bool IsForeignMethod(std::string_view alg) {
  static constexpr std::array<std::string_view, 11> kForeign = {"none",  "RS256", "RS384", "RS512",
                                                                "PS256", "PS384", "PS512", "ES256",
                                                                "ES384", "ES512", "EdDSA"};
  for (auto name : kForeign) {
    if (alg == name) return true;
  }
  return false;
}

// The MAC comes back as raw bytes that may include NUL, so the string is built from the length
// HMAC reports: 32 bytes for SHA-256, 64 for SHA-512.
std::optional<std::string> Hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(md, key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), out,
           &len) == nullptr) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(out), len);
}

common::Error Malformed(std::string_view detail) {
  return common::Error{"token is malformed: " + std::string(detail)};
}

// JSON numbers too large for a double parse as infinities; token libraries refuse them.
bool AllFinite(const boost::json::value& v) {
  if (const double* d = v.if_double()) return std::isfinite(*d);
  if (const auto* o = v.if_object()) {
    for (const auto& member : *o) {
      if (!AllFinite(member.value())) return false;
    }
  } else if (const auto* a = v.if_array()) {
    for (const auto& item : *a) {
      if (!AllFinite(item)) return false;
    }
  }
  // Strings, booleans, null and the integer kinds end here too, since none of them can hold an
  // infinity; so do containers whose members all passed.
  return true;
}

common::Result<boost::json::object> DecodeObject(std::string_view part) {
  std::size_t bad = 0;
  std::optional<std::string> bytes = common::Base64UrlDecode(part, &bad);
  if (!bytes) return Malformed("illegal base64 data at input byte " + std::to_string(bad));
  boost::json::error_code ec;
  boost::json::value v = boost::json::parse(*bytes, ec);
  if (ec) return Malformed(ec.message());
  // The kind is tested before as_object below, which needs a value that really holds an object;
  // valid JSON such as 5 or [] stops here.
  if (!v.is_object()) return Malformed("a part is not a JSON object");
  if (!AllFinite(v)) return Malformed("a number is out of range");
  return std::move(v.as_object());
}

// What a time claim says: absent (or 0, which counts as absent), not a number, or the Unix
// second it names (fractions dropped toward the past).
struct TimeClaim {
  bool malformed = false;
  std::optional<double> second;
};

// The test for 0 comes before the floor, so 0.5 is a present claim that names second 0, while 0
// itself counts as absent. A claim of 1000.9 reads as 1000, and -0.5 as -1.
TimeClaim ReadTimeClaim(const boost::json::object& claims, std::string_view name) {
  auto it = claims.find(name);
  if (it == claims.end()) return {};
  std::optional<double> v = NumberOf(it->value());
  if (!v) return {true, std::nullopt};
  if (*v == 0) return {};
  return {false, std::floor(*v)};
}

// Bounds are inclusive: with exp 1000 a token passes at 1000 and fails at 1001; with iat or nbf
// 1000 it fails at 999 and passes at 1000. A claim that is present but not a number fails with the
// same text as one whose time is wrong. When several claims fail, exp is reported before iat, and
// iat before nbf.
common::Status CheckTimes(const boost::json::object& claims, std::int64_t now) {
  const auto t = static_cast<double>(now);
  TimeClaim exp = ReadTimeClaim(claims, "exp");
  if (exp.malformed || (exp.second && t > *exp.second)) return common::Error{"Token is expired"};
  TimeClaim iat = ReadTimeClaim(claims, "iat");
  if (iat.malformed || (iat.second && t < *iat.second)) {
    return common::Error{"Token used before issued"};
  }
  TimeClaim nbf = ReadTimeClaim(claims, "nbf");
  if (nbf.malformed || (nbf.second && t < *nbf.second)) {
    return common::Error{"Token is not valid yet"};
  }
  return common::Ok();
}

// Recomputes the MAC over the still encoded text and compares raw bytes. The order of the tests
// matters: both values must exist before they are dereferenced, and their sizes must agree before
// CRYPTO_memcmp reads expected->size() bytes from each. A signature that does not decode gives the
// same error as one that differs.
common::Status CheckSignature(const EVP_MD* md, std::string_view signed_part,
                              std::string_view signature, std::string_view key) {
  std::optional<std::string> presented = common::Base64UrlDecode(signature);
  std::optional<std::string> expected = Hmac(md, key, signed_part);
  if (!presented || !expected || presented->size() != expected->size() ||
      CRYPTO_memcmp(presented->data(), expected->data(), expected->size()) != 0) {
    return common::Error{"signature is invalid"};
  }
  return common::Ok();
}

}  // namespace

// Boost.JSON keeps integers and doubles as separate kinds, so all three are tried. Integers beyond
// 2^53 may round on the way: 9007199254740993 becomes 9007199254740992.
std::optional<double> NumberOf(const boost::json::value& v) {
  if (const double* d = v.if_double()) return *d;
  if (const std::int64_t* i = v.if_int64()) return static_cast<double>(*i);
  if (const std::uint64_t* u = v.if_uint64()) return static_cast<double>(*u);
  return std::nullopt;
}

common::Result<std::string> SignHS256(std::string_view claims_json, std::string_view key) {
  std::string token = common::Base64UrlEncode(kHS256Header);
  token += '.';
  token += common::Base64UrlEncode(claims_json);
  // At this point `token` holds both encoded parts and the dot between them, but not the second
  // dot. ParseToken checks the signature over exactly that slice, raw.substr(0, dot2).
  std::optional<std::string> mac = Hmac(EVP_sha256(), key, token);
  if (!mac) return common::Error{"could not compute the token signature"};
  token += '.';
  token += common::Base64UrlEncode(*mac);
  return token;
}

common::Result<Token> ParseToken(std::string_view raw, std::string_view key, std::int64_t now) {
  if (raw.size() > kMaxTokenSize) return Malformed("token is too large");
  std::size_t dot1 = raw.find('.');
  // A missing first dot is carried over as npos, because npos + 1 would wrap to 0. For "a.b.c" the
  // dots are at 1 and 3; "a.b" leaves dot2 at npos, and "a.b.c.d" is refused for its third dot.
  std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : raw.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || raw.find('.', dot2 + 1) != std::string_view::npos) {
    return Malformed("token contains an invalid number of segments");
  }
  auto header = DecodeObject(raw.substr(0, dot1));
  if (!header) return header.error();
  auto claims = DecodeObject(raw.substr(dot1 + 1, dot2 - dot1 - 1));
  if (!claims) return claims.error();

  auto alg_it = header->find("alg");
  // A missing "alg" and one that is not a string both become null and share one error.
  const boost::json::string* alg = alg_it == header->end() ? nullptr : alg_it->value().if_string();
  if (alg == nullptr) return common::Error{"signing method (alg) is unspecified."};
  const std::string alg_name(alg->data(), alg->size());
  const EVP_MD* md = HmacDigest(alg_name);
  if (md == nullptr) {
    if (IsForeignMethod(alg_name)) {
      return common::Error{"unexpected signing method: " + alg_name};
    }
    return common::Error{"signing method (alg) is unavailable."};
  }

  // Times come before the signature, so an expired token with a wrong signature is reported as
  // expired.
  if (auto times = CheckTimes(*claims, now); !times) return times.error();
  if (auto sig = CheckSignature(md, raw.substr(0, dot2), raw.substr(dot2 + 1), key); !sig) {
    return sig.error();
  }
  return Token{std::move(header).value(), std::move(claims).value(), alg_name};
}

}  // namespace helpers
