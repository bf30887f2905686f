#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

// bcrypt over libxcrypt. Every variant ($2a$, $2b$, $2y$) is computed as $2b$: for
// passwords of up to 72 bytes they are one algorithm, while libxcrypt's own $2a$ adds a
// countermeasure that changes the result for a few 8-bit passwords.
namespace secret {

// bcrypt reads at most this many bytes of a password.
inline constexpr std::size_t kBcryptMaxPassword = 72;

// A stored hash split into what the computation needs, read leniently as bcrypt libraries
// do: "$", a version no newer than 2 with an optional minor letter, "$", a two-digit cost
// in 4..31 and one separator, 22 characters of salt, and the rest as the expected hash.
struct BcryptHash {
  int cost = 0;
  std::string_view salt;
  std::string_view hash;
};

// Fails with a "crypto/bcrypt: ..." text (or the cost's parse failure) when `stored` is
// not usable.
common::Result<BcryptHash> ParseBcryptHash(std::string_view stored);

// The 31-character hash of `password` (no NUL byte; only the first 72 bytes count) under
// `cost` and the 22-character `salt`.
common::Result<std::string> BcryptDigest(std::string_view password, int cost,
                                         std::string_view salt);

// bcrypt computations that run at once, over the whole process; the ones beyond wait for a
// turn. Set before serving; the default is one per core.
std::size_t DefaultBcryptConcurrency();
void SetBcryptConcurrency(std::size_t limit);
// Computations waiting for a turn now.
std::size_t BcryptQueueLength();

// A fresh random 22-character salt.
common::Result<std::string> NewBcryptSalt();

}  // namespace secret
