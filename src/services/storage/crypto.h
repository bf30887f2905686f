#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

// Hashing, MACs and encodings shared by the storage clients; all over OpenSSL.
namespace services::storage {

// Raw 32-byte SHA-256 digest.
std::string Sha256(std::string_view data);
// Raw 32-byte HMAC-SHA256.
std::string HmacSha256(std::string_view key, std::string_view data);
// Lower-case hexadecimal.
std::string HexEncode(std::string_view bytes);
// Bytes from the OpenSSL CSPRNG.
common::Result<std::string> RandomBytes(std::size_t n);

}  // namespace services::storage
