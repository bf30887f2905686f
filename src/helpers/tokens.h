#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "helpers/auth_details.h"
#include "helpers/jwt.h"
#include "http/context.h"

// The system's access tokens: HS256 JWTs keyed with JWT_SECRET that carry a session's
// AuthDetails and expire JWT_TIME_TO_LIVE seconds after issue. Stateless: they read the
// settings, which are fixed before serving, and nothing else.
namespace helpers {

// False while JWT_SECRET is empty: then no token is issued and none is accepted, rather
// than signing with an empty key that anyone can reproduce.
bool TokensEnabled();

// JWT_TIME_TO_LIVE in seconds, or its parse failure.
common::Result<std::int64_t> TimeToLiveSeconds();

// A token for `details` that expires TimeToLiveSeconds() after `now_unix` (default: the
// wall clock; the configured zone does not change a Unix second).
common::Result<std::string> CreateToken(const AuthDetails& details);
common::Result<std::string> CreateToken(const AuthDetails& details, std::int64_t now_unix);

// The query parameter "token" when its first value is not empty; otherwise the second word
// of an "Authorization" header that splits at single spaces into exactly two words; else "".
std::string ExtractToken(const http::Request& request);

// The request's token, verified under JWT_SECRET at `now_unix` (default: the wall clock).
common::Result<Token> VerifyToken(const http::Request& request);
common::Result<Token> VerifyToken(const http::Request& request, std::int64_t now_unix);

// The session a verified token names: "auth_uuid" must be a string and "user_id" a
// number that rounds (halves to even) to an unsigned 64-bit integer.
common::Result<AuthDetails> AuthFromClaims(const boost::json::object& claims);

// VerifyToken, then AuthFromClaims.
common::Result<AuthDetails> ExtractTokenAuth(const http::Request& request);
common::Result<AuthDetails> ExtractTokenAuth(const http::Request& request, std::int64_t now_unix);

// A verified token alone does not identify the caller: its session may have ended. Handlers
// read the caller through controller::CallerSession, which also finds the session row and its
// user; there is deliberately no token-only reader of the caller's id here.

}  // namespace helpers
