/*
 * Uploads objects to Cloud Storage under a service account. An upload first asks for an access
 * token, which comes from the cache or from a signed assertion posted to the account's token
 * endpoint, and then posts the content with it. The token and its expiry are shared by concurrent
 * callers under one mutex; the key and the base URL are fixed at creation.
 */
#include "services/storage/gcs_client.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "common/encoding.h"
#include "common/time.h"

namespace services::storage {
namespace {

// In seconds: a token good for 3600 is replaced from second 3540 on, which leaves a request time
// to use the token it was given.
constexpr std::int64_t kRefreshMargin = 60;
constexpr std::string_view kGrantType = "urn:ietf:params:oauth:grant-type:jwt-bearer";

bool IsHttpUrl(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

struct Token {
  std::string access_token;
  std::int64_t expires_in;
};

common::Result<Token> ParseTokenResponse(std::string_view body) {
  boost::system::error_code ec;
  const boost::json::value doc = boost::json::parse(body, ec);
  if (ec || !doc.is_object()) return common::Error{"token response is not a JSON object"};
  const boost::json::object& obj = doc.get_object();
  const boost::json::value* token = obj.if_contains("access_token");
  if (token == nullptr || !token->is_string() || token->get_string().empty()) {
    return common::Error{"token response has no access_token"};
  }
  // 3600 seconds stands when expires_in is absent or not a JSON integer, such as the string
  // "1800".
  Token out{std::string(token->get_string()), 3600};
  if (const boost::json::value* exp = obj.if_contains("expires_in"); exp != nullptr) {
    if (exp->is_int64()) {
      out.expires_in = exp->get_int64();
    } else if (exp->is_uint64()) {
      out.expires_in = static_cast<std::int64_t>(exp->get_uint64());
    }
  }
  return out;
}

}  // namespace

common::Result<std::shared_ptr<GcsClient>> GcsClient::Create(ServiceAccountKey key,
                                                             std::string_view api_base) {
  auto private_key = LoadRsaPrivateKey(key.private_key);
  if (!private_key) return private_key.error();
  if (!IsHttpUrl(key.token_uri)) return common::Error{"token_uri is not an http(s) URL"};
  std::string base(api_base.empty() ? kDefaultGcsApiBase : api_base);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (!IsHttpUrl(base)) return common::Error{"Cloud Storage API base is not an http(s) URL"};
  return std::shared_ptr<GcsClient>(
      new GcsClient(std::move(key), std::move(*private_key), std::move(base)));
}

// The caller must hold mu_. The cached token and expiry change only after a full success, so a
// failure leaves them as they were.
common::Status GcsClient::RefreshLocked(const Timeouts& timeouts) const {
  // Read before the exchange, so the time spent on it makes the expiry early rather than late.
  const std::int64_t now = common::Time::Current().unix_sec;
  auto assertion = MakeAssertion(
      private_key_.get(), {key_.client_email, std::string(kStorageScope), key_.token_uri, now});
  if (!assertion) return assertion.error();
  const std::string form = "grant_type=" + common::PercentEncode(kGrantType) +
                           "&assertion=" + common::PercentEncode(*assertion);
  auto response = Perform({.method = "POST",
                           .url = key_.token_uri,
                           .headers = {"Content-Type: application/x-www-form-urlencoded"},
                           .body = form},
                          timeouts);
  if (!response) return common::Error{"oauth2: cannot fetch token: " + response.error().message};
  if (response->status < 200 || response->status > 299) {
    return common::Error{"oauth2: cannot fetch token: " + DescribeFailure(*response)};
  }
  auto token = ParseTokenResponse(response->body);
  if (!token) return common::Error{"oauth2: cannot fetch token: " + token.error().message};
  token_ = std::move(token->access_token);
  token_expiry_ = now + token->expires_in;
  return common::Ok();
}

common::Result<std::string> GcsClient::AccessToken(const Timeouts& timeouts) const {
  // Held across the network exchange: those who wait find the new token when they get the lock.
  // After a failed refresh the next one tries again itself.
  std::lock_guard lock(mu_);
  if (token_.empty() || common::Time::Current().unix_sec >= token_expiry_ - kRefreshMargin) {
    if (auto refreshed = RefreshLocked(timeouts); !refreshed) return refreshed.error();
  }
  return token_;
}

std::string GcsClient::MediaUploadUrl(std::string_view bucket, std::string_view name) const {
  // Encoding keeps characters such as '&' in a name from starting another query parameter.
  return api_base_ + "/upload/storage/v1/b/" + common::PercentEncode(bucket) +
         "/o?uploadType=media&name=" + common::PercentEncode(name);
}

common::Status GcsClient::UploadMedia(std::string_view bucket, std::string_view name,
                                      std::string_view content, const Timeouts& timeouts) const {
  auto token = AccessToken(timeouts);
  if (!token) return token.error();
  auto response = Perform(
      {.method = "POST",
       .url = MediaUploadUrl(bucket, name),
       .headers = {"Authorization: Bearer " + *token, "Content-Type: application/octet-stream"},
       .body = content},
      timeouts);
  if (!response) return response.error();
  if (response->status < 200 || response->status > 299) {
    return common::Error{DescribeFailure(*response)};
  }
  return common::Ok();
}

}  // namespace services::storage
