#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// AWS Signature Version 4, kept free of I/O and clocks so that it can be checked against
// published vectors.
namespace services::storage::sigv4 {

struct Request {
  std::string method;
  std::string canonical_uri;    // the path, already URI-encoded
  std::string canonical_query;  // already sorted and encoded; empty for none
  // The headers to sign; names in any case, values as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string payload_hash;  // hex SHA-256 of the body
};

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
};

// Lower-case header names, sorted, joined by ';'.
std::string SignedHeaders(const Request& request);
std::string CanonicalRequest(const Request& request);
// `amz_date` is yyyymmddThhmmssZ; the scope is date/region/service/aws4_request.
std::string CredentialScope(std::string_view amz_date, std::string_view region,
                            std::string_view service);
std::string StringToSign(std::string_view amz_date, std::string_view scope,
                         std::string_view canonical_request);
// Raw key bytes derived from the secret for one day, region and service.
std::string SigningKey(std::string_view secret, std::string_view date, std::string_view region,
                       std::string_view service);
// Hex signature of the request.
std::string Signature(const Credentials& credentials, std::string_view region,
                      std::string_view service, std::string_view amz_date, const Request& request);
// The Authorization header value.
std::string Authorization(const Credentials& credentials, std::string_view region,
                          std::string_view service, std::string_view amz_date,
                          const Request& request);

}  // namespace services::storage::sigv4
