/*
 * Turns session details into a signed token and reads them back from a request. CreateToken writes
 * the claims as JSON and signs them; ExtractTokenAuth finds the token, verifies it and then reads
 * the claims. The overloads without a time read the wall clock and forward to the ones that take
 * it. Issuing and verifying both stop when the secret is empty.
 */
#include "helpers/tokens.h"

#include <chrono>
#include <cstdio>
#include <limits>

#include "common/settings.h"
#include "helpers/strconv.h"
#include "http/values.h"
#include "json/writer.h"

namespace helpers {
namespace {

std::int64_t WallClockUnix() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::floor<std::chrono::seconds>(since_epoch).count();
}

common::Error Disabled() {
  return common::Error{"access tokens are disabled: JWT_SECRET is empty"};
}

// A lifetime too large for the clock saturates instead of wrapping into the past.
std::int64_t AddSaturated(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // The sum can only pass the upper end when `b` is positive and the lower end when it is
  // negative, so the sign of `b` picks the limit. A `b` of the largest value added to 1700000000
  // gives the largest value.
  return b > 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

// Compact, keys in ascending order, strings escaped by the system's JSON encoder.
std::string ClaimsJson(const AuthDetails& details, std::int64_t exp) {
  std::string out = R"({"auth_uuid":)";
  json::AppendQuoted(out, details.AuthUuid);
  out += R"(,"authorized":true,"exp":)";
  out += std::to_string(exp);
  out += R"(,"user_id":)";
  out += std::to_string(details.UserId);
  out += '}';
  return out;
}

// The "%.f" text of a claim: a number rounded to no fraction digits (exact halves to even,
// as printf does), or a marker that no integer parser accepts.
std::string RenderUserId(const boost::json::value* v) {
  if (v == nullptr || v->is_null()) return "%!f(<nil>)";
  std::optional<double> d = NumberOf(*v);
  if (!d) return "%!f(" + std::string(boost::json::to_string(v->kind())) + ")";
  char buf[400];  // the widest double, 1.8e308, prints as 309 digits
  std::snprintf(buf, sizeof buf, "%.0f", *d);
  return buf;
}

}  // namespace

bool TokensEnabled() { return !common::Jwtsecret.empty(); }

common::Result<std::int64_t> TimeToLiveSeconds() { return Atoi(common::Jwttimetolive); }

common::Result<std::string> CreateToken(const AuthDetails& details) {
  return CreateToken(details, WallClockUnix());
}

common::Result<std::string> CreateToken(const AuthDetails& details, std::int64_t now_unix) {
  // The lifetime is parsed before the secret is looked at, so when both settings are unusable the
  // lifetime's error is returned.
  auto ttl = TimeToLiveSeconds();
  if (!ttl) return ttl.error();
  if (!TokensEnabled()) return Disabled();
  return SignHS256(ClaimsJson(details, AddSaturated(now_unix, *ttl)), common::Jwtsecret);
}

std::string ExtractToken(const http::Request& request) {
  std::string_view target = request.target();
  if (auto q = target.find('?'); q != std::string_view::npos) {
    http::Values query = http::ParseQuery(target.substr(q + 1));
    // An empty "token" parameter does not end the search; the header is still tried.
    if (std::string_view token = query.First("token"); !token.empty()) return std::string(token);
  }
  auto it = request.find(http::bhttp::field::authorization);
  if (it == request.end()) return "";
  std::string_view value = it->value();
  std::size_t space = value.find(' ');
  // "Bearer abc" yields "abc", while a second space anywhere, as in "Bearer abc ", yields nothing.
  if (space == std::string_view::npos || value.find(' ', space + 1) != std::string_view::npos) {
    return "";
  }
  return std::string(value.substr(space + 1));
}

common::Result<Token> VerifyToken(const http::Request& request) {
  return VerifyToken(request, WallClockUnix());
}

common::Result<Token> VerifyToken(const http::Request& request, std::int64_t now_unix) {
  if (!TokensEnabled()) return Disabled();
  // A request without a token passes "" on, which ParseToken refuses for its number of segments.
  return ParseToken(ExtractToken(request), common::Jwtsecret, now_unix);
}

common::Result<AuthDetails> AuthFromClaims(const boost::json::object& claims) {
  auto uuid_it = claims.find("auth_uuid");
  const boost::json::string* uuid =
      uuid_it == claims.end() ? nullptr : uuid_it->value().if_string();
  if (uuid == nullptr) return common::Error{"token claim auth_uuid is not a string"};
  // A missing claim gives a null pointer, which RenderUserId treats like a JSON null, so both fail
  // in ParseUint with the same text.
  const boost::json::value* user_id = claims.if_contains("user_id");
  auto id = ParseUint(RenderUserId(user_id));
  if (!id) return id.error();
  return AuthDetails{std::string(uuid->data(), uuid->size()), *id, {}};
}

common::Result<AuthDetails> ExtractTokenAuth(const http::Request& request) {
  return ExtractTokenAuth(request, WallClockUnix());
}

common::Result<AuthDetails> ExtractTokenAuth(const http::Request& request, std::int64_t now_unix) {
  auto token = VerifyToken(request, now_unix);
  if (!token) return token.error();
  return AuthFromClaims(token->claims);
}

}  // namespace helpers
