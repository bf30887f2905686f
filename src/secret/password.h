#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

// Password hashing for the users' user_pass column: 60-character bcrypt texts.
namespace secret {

// A $2a$ hash of cost 10 with a fresh salt. Refuses passwords over 72 bytes (bcrypt would
// ignore the rest) and passwords with a NUL byte (the C interface would cut them short),
// with "could not hash password " followed by the reason.
common::Result<std::string> HashPassword(std::string_view password);

// Ok when `password` matches `hash` ($2a$, $2b$ or $2y$, any cost 4..31); "password is
// incorrect" when it does not; "could not verify password: <reason>" when `hash` is not
// usable. A password over 72 bytes, or with a NUL byte, matches nothing and is refused
// without hashing: HashPassword makes no hash of either, and bcrypt itself would compare
// only the first 72 bytes, letting anything follow a 72-byte password.
common::Status VerifyPassword(std::string_view hash, std::string_view password);

// Whether a failure of VerifyPassword is the mismatch rather than an unusable hash.
bool IsMismatch(const common::Error& error);

}  // namespace secret
