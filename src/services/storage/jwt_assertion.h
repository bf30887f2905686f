#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

// The signed JWT that a service account presents to the OAuth 2.0 token endpoint
// (JWT-bearer grant), signed RS256 with the account's private key.
namespace services::storage {

using PKeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

inline constexpr std::string_view kStorageScope =
    "https://www.googleapis.com/auth/devstorage.read_write";
inline constexpr std::int64_t kAssertionLifetime = 3600;

// Loads an RSA private key from PEM text; other key types are refused.
common::Result<PKeyPtr> LoadRsaPrivateKey(std::string_view pem);

// RSASSA-PKCS1-v1_5 with SHA-256 over `data`; raw signature bytes.
common::Result<std::string> SignRs256(EVP_PKEY* key, std::string_view data);

struct AssertionClaims {
  std::string iss;    // the service account's e-mail
  std::string scope;  // space-separated scopes
  std::string aud;    // the token endpoint
  std::int64_t iat;   // issued at, Unix seconds; exp is iat + kAssertionLifetime
};

// header.claims.signature, each segment base64url without padding.
common::Result<std::string> MakeAssertion(EVP_PKEY* key, const AssertionClaims& claims);

}  // namespace services::storage
