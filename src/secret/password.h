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
// usable. Only the first 72 bytes of the password count, as in bcrypt itself; a password
// with a NUL byte matches nothing, since no hash of ours can contain one.
common::Status VerifyPassword(std::string_view hash, std::string_view password);

// Whether a failure of VerifyPassword is the mismatch rather than an unusable hash.
bool IsMismatch(const common::Error& error);

}  // namespace secret
