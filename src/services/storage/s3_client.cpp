/*
 * Uploads objects to S3 or a compatible service with requests signed by AWS Signature Version 4.
 * Creation checks the configuration and splits the endpoint once; each upload then builds a signed
 * request for the current time and sends it. Building is apart from sending and takes the time as
 * an argument, so the same input gives the same request.
 */
#include "services/storage/s3_client.h"

#include <cstdio>
#include <utility>

#include "common/encoding.h"
#include "common/text.h"
#include "services/storage/crypto.h"
#include "services/storage/sigv4.h"

namespace services::storage {
namespace {

// ':' admits a port and the brackets an IPv6 address; '/', '?' and '@' fail, so a path, query or
// user part is refused.
bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == ':' || c == '[' || c == ']';
}

std::string AmzDate(const common::Time& now) {
  const common::CivilTime t = common::ToCivil(now, nullptr);
  char buf[32];
  // Date and time are zero-padded to the fixed width that SigV4 uses: eight digits, 'T', six
  // digits and 'Z'.
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02dZ", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

}  // namespace

common::Result<Endpoint> ParseEndpoint(std::string_view text) {
  std::string_view rest = common::Trim(text, common::kHttpSpace);
  // https is assumed when no scheme is given: "storage:9000/" becomes https and "storage:9000".
  Endpoint endpoint{"https", ""};
  if (const auto pos = rest.find("://"); pos != std::string_view::npos) {
    const std::string_view scheme = rest.substr(0, pos);
    if (scheme == "http" || scheme == "HTTP") {
      endpoint.scheme = "http";
    } else if (scheme != "https" && scheme != "HTTPS") {
      return common::Error{"s3 endpoint scheme must be http or https"};
    }
    rest.remove_prefix(pos + 3);
  }
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) return common::Error{"s3 endpoint is empty"};
  for (char c : rest) {
    if (!IsHostChar(c)) return common::Error{"s3 endpoint must be a host name without a path"};
  }
  endpoint.host = std::string(rest);
  return endpoint;
}

// Accepts 3 to 63 characters of lower-case letters, digits, '.' and '-', with a letter or digit at
// both ends. The name may become part of the host, so characters such as '/' must not pass.
bool IsValidBucketName(std::string_view bucket) {
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  for (char c : bucket) {
    if (!alnum(c) && c != '.' && c != '-') return false;
  }
  return alnum(bucket.front()) && alnum(bucket.back());
}

common::Result<std::shared_ptr<S3Client>> S3Client::Create(S3Config config) {
  auto endpoint = ParseEndpoint(config.endpoint);
  if (!endpoint) return endpoint.error();
  if (common::Trim(config.region, common::kHttpSpace).empty())
    return common::Error{"s3 region is empty"};
  if (config.access_key_id.empty() || config.secret_access_key.empty()) {
    return common::Error{"s3 access key or secret key is empty"};
  }
  return std::shared_ptr<S3Client>(new S3Client(std::move(config), std::move(*endpoint)));
}

// The returned request's body is a view of `input.body`, which must outlive the sending.
common::Result<HttpRequest> S3Client::BuildPutObject(const PutObjectInput& input,
                                                     const common::Time& now) const {
  if (!IsValidBucketName(input.bucket)) {
    return common::Error{"invalid bucket name \"" + std::string(input.bucket) + "\""};
  }
  std::string host = endpoint_.host;
  std::string path = "/";
  // For bucket "media", key "a/b.png" and host "s3.test", path style gives s3.test/media/a/b.png
  // and the other style media.s3.test/a/b.png.
  if (config_.path_style) {
    path += std::string(input.bucket) + "/";
  } else {
    host = std::string(input.bucket) + "." + host;
  }
  // The slashes of the key stay. The same encoded path is signed and sent, since a difference
  // would spoil the signature.
  path += common::PercentEncode(input.key, "/");

  const std::string amz_date = AmzDate(now);
  const std::string payload_hash = HexEncode(Sha256(input.body));
  const sigv4::Request canonical{
      .method = "PUT",
      .canonical_uri = path,
      .canonical_query = "",
      .headers = {{"host", host},
                  {"content-type", std::string(input.content_type)},
                  {"x-amz-acl", std::string(input.acl)},
                  {"x-amz-content-sha256", payload_hash},
                  {"x-amz-date", amz_date}},
      .payload_hash = payload_hash,
  };

  HttpRequest request{.method = "PUT",
                      .url = endpoint_.scheme + "://" + host + path,
                      .headers = {},
                      .body = input.body};
  // Host is set explicitly so that the signed value is exactly the one sent.
  for (const auto& [name, value] : canonical.headers) {
    request.headers.push_back(name + ": " + value);
  }
  const sigv4::Credentials credentials{config_.access_key_id, config_.secret_access_key};
  // Added last, because the signature covers the headers above and cannot cover itself.
  request.headers.push_back("Authorization: " + sigv4::Authorization(credentials, config_.region,
                                                                     "s3", amz_date, canonical));
  return request;
}

common::Status S3Client::PutObject(const PutObjectInput& input, const Timeouts& timeouts) const {
  auto request = BuildPutObject(input, common::Time::Current());
  if (!request) return request.error();
  auto response = Perform(*request, timeouts);
  if (!response) return response.error();
  // curl does not follow redirects unless told to, so a 3xx answer is an error here too.
  if (response->status < 200 || response->status > 299) {
    return common::Error{DescribeFailure(*response)};
  }
  return common::Ok();
}

}  // namespace services::storage
