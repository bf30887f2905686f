#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/time.h"
#include "services/storage/http_client.h"

// A minimal S3 client: one signed PUT per object, enough for DigitalOcean Spaces and any
// S3-compatible endpoint.
namespace services::storage {

struct S3Config {
  std::string access_key_id;
  std::string secret_access_key;
  std::string endpoint;  // "host", "host:port" or with an http(s) scheme
  std::string region;
  // Bucket in the path instead of the host name; for test endpoints on plain addresses.
  bool path_style = false;
};

struct Endpoint {
  std::string scheme;  // "https" unless the setting says "http"
  std::string host;    // with ":port" when one was given
};

// Accepts a bare host (https assumed) or an http(s) URL without path, query or user.
common::Result<Endpoint> ParseEndpoint(std::string_view text);

// Lower-case letters, digits, dots and hyphens, 3 to 63 long, starting and ending with a
// letter or digit: the names that are safe in a host name.
bool IsValidBucketName(std::string_view bucket);

struct PutObjectInput {
  std::string_view bucket;
  std::string_view key;
  std::string_view body;
  std::string_view content_type;
  std::string_view acl;  // canned ACL, e.g. "public-read"
};

class S3Client {
 public:
  // Fails on settings that can never work: empty or malformed endpoint, empty region or
  // credentials.
  static common::Result<std::shared_ptr<S3Client>> Create(S3Config config);

  // The signed request for a PUT at instant `now`; `body` is referenced, not copied.
  common::Result<HttpRequest> BuildPutObject(const PutObjectInput& input,
                                             const common::Time& now) const;
  // Sends it; a transport failure or a non-2xx answer is an error with its description.
  common::Status PutObject(const PutObjectInput& input, const Timeouts& timeouts = {}) const;

  const Endpoint& endpoint() const { return endpoint_; }

 private:
  S3Client(S3Config config, Endpoint endpoint)
      : config_(std::move(config)), endpoint_(std::move(endpoint)) {}

  S3Config config_;
  Endpoint endpoint_;
};

}  // namespace services::storage
