#include "middlewares/key.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>

#include "common/settings.h"

namespace middlewares {

namespace {

std::array<unsigned char, SHA256_DIGEST_LENGTH> Digest(std::string_view s) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> out{};
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), out.data());
  return out;
}

}  // namespace

common::Result<bool> IsRequestValid(std::string_view key) {
  // Comparing digests keeps the time independent of where, and whether, the lengths differ.
  const auto presented = Digest(key);
  const auto expected = Digest(common::ApiKeyPoint);
  const bool same = CRYPTO_memcmp(presented.data(), expected.data(), presented.size()) == 0;
  return same && key.size() == common::ApiKeyPoint.size();
}

}  // namespace middlewares
