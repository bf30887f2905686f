/*
 * Makes and checks password hashes on top of the bcrypt functions. Making one draws a salt,
 * computes the digest and joins both behind a cost prefix; checking one parses that text and
 * computes the digest again with the stored cost and salt.
 */
#include "secret/password.h"

#include <openssl/crypto.h>

#include <cstdio>

#include "secret/bcrypt.h"

namespace secret {
namespace {

constexpr int kCost = 10;

common::Error HashFailure(const common::Error& inner) {
  return common::Error{"could not hash password " + inner.message};
}

}  // namespace

common::Result<std::string> HashPassword(std::string_view password) {
  if (password.size() > kBcryptMaxPassword) {
    return HashFailure({"bcrypt: password length exceeds 72 bytes"});
  }
  if (password.find('\0') != std::string_view::npos) {
    return HashFailure({"bcrypt: password contains a NUL byte"});
  }
  auto salt = NewBcryptSalt();
  if (!salt) return HashFailure(salt.error());
  auto digest = BcryptDigest(password, kCost, *salt);
  if (!digest) return HashFailure(digest.error());
  char prefix[8];
  std::snprintf(prefix, sizeof prefix, "$2a$%02d$", kCost);
  // 7 + 22 + 31 = 60 characters. The $2a$ label does not affect checking, because the parser drops
  // the version.
  return prefix + *salt + *digest;
}

namespace {

constexpr std::string_view kMismatch = "password is incorrect";

}  // namespace

bool IsMismatch(const common::Error& error) { return error.message == kMismatch; }

common::Status VerifyPassword(std::string_view hash, std::string_view password) {
  const common::Error mismatch{std::string(kMismatch)};
  // Parsed first, so an unusable hash is reported as such even when the password would be refused
  // anyway.
  auto parsed = ParseBcryptHash(hash);
  if (!parsed) return common::Error{"could not verify password: " + parsed.error().message};
  // Neither can be the stored password: HashPassword refuses both. A password past 72
  // bytes would otherwise match on its first 72 alone, whatever follows them.
  if (password.size() > kBcryptMaxPassword) return mismatch;
  if (password.find('\0') != std::string_view::npos) return mismatch;
  auto digest = BcryptDigest(password, parsed->cost, parsed->salt);
  if (!digest) return common::Error{"could not verify password: " + digest.error().message};
  // The lengths must agree first, since the comparison reads that many bytes from both; its time
  // does not depend on where they differ.
  if (digest->size() != parsed->hash.size() ||
      CRYPTO_memcmp(digest->data(), parsed->hash.data(), digest->size()) != 0) {
    return mismatch;
  }
  return common::Ok();
}

}  // namespace secret
