#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.h"
#include "services/storage/http_client.h"
#include "services/storage/jwt_assertion.h"
#include "services/storage/service_account.h"

// A minimal Cloud Storage client: a service account's access token through the JWT-bearer
// grant, and media uploads through the JSON API.
namespace services::storage {

inline constexpr std::string_view kDefaultGcsApiBase = "https://storage.googleapis.com";

class GcsClient {
 public:
  // Fails when the private key cannot be used or the API base is not an http(s) URL.
  // An empty `api_base` means the public service.
  static common::Result<std::shared_ptr<GcsClient>> Create(ServiceAccountKey key,
                                                           std::string_view api_base);

  // A valid access token, fetched anew only when the cached one has less than a minute
  // left; concurrent callers wait for a single refresh.
  common::Result<std::string> AccessToken(const Timeouts& timeouts = {}) const;

  // Stores `content` as object `name` in `bucket`; a non-2xx answer is an error.
  common::Status UploadMedia(std::string_view bucket, std::string_view name,
                             std::string_view content, const Timeouts& timeouts = {}) const;

  std::string MediaUploadUrl(std::string_view bucket, std::string_view name) const;

 private:
  GcsClient(ServiceAccountKey key, PKeyPtr private_key, std::string api_base)
      : key_(std::move(key)),
        private_key_(std::move(private_key)),
        api_base_(std::move(api_base)) {}

  common::Status RefreshLocked(const Timeouts& timeouts) const;

  ServiceAccountKey key_;
  PKeyPtr private_key_;
  std::string api_base_;

  mutable std::mutex mu_;
  mutable std::string token_;
  mutable std::int64_t token_expiry_ = 0;  // Unix seconds
};

}  // namespace services::storage
