#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace services::storage {

// The fields of a Google service-account key file that the token grant needs.
struct ServiceAccountKey {
  std::string client_email;
  std::string private_key;  // PEM
  std::string token_uri;
};

inline constexpr std::string_view kDefaultTokenUri = "https://oauth2.googleapis.com/token";

// Parses the key file's JSON; refuses other credential types (user credentials, external
// accounts) and keys without an e-mail or private key.
common::Result<ServiceAccountKey> ParseServiceAccountKey(std::string_view json);
// Reads and parses the key file at `path`.
common::Result<ServiceAccountKey> ReadServiceAccountKey(const std::string& path);

}  // namespace services::storage
