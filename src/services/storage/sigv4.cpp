/*
 * Computes a SigV4 Authorization header from strings alone. Authorization calls Signature, which
 * hashes the canonical request into the string to sign, derives a key for the day, region and
 * service, and signs with it. SignedHeaders and CanonicalRequest both start from SortedHeaders, so
 * the list of names and the header lines agree in content and order. The date in the scope and the
 * date in the key are both the first eight characters of amz_date and must stay equal, or the
 * signature will not verify.
 */
#include "services/storage/sigv4.h"

#include <algorithm>
#include <cctype>

#include "common/text.h"
#include "services/storage/crypto.h"

namespace services::storage::sigv4 {
namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

// Trims the value and folds inner runs of spaces into one, as the canonical form asks.
std::string CanonicalValue(std::string_view v) {
  std::string out;
  bool pending_space = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      // A space is held back until another character follows. Leading ones are dropped because out
      // is still empty, and trailing ones are never written: "  a   b " gives "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

// Header names lower-cased and sorted; repeated names keep their values in order.
std::vector<std::pair<std::string, std::string>> SortedHeaders(const Request& request) {
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [name, value] : request.headers) {
    headers.emplace_back(common::AsciiLower(name), CanonicalValue(value));
  }
  // The sort must be stable, since CanonicalRequest joins the values of a repeated name in the
  // order they have here.
  std::stable_sort(headers.begin(), headers.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return headers;
}

}  // namespace

std::string SignedHeaders(const Request& request) {
  std::string out;
  std::string_view last;
  const auto headers = SortedHeaders(request);
  for (const auto& header : headers) {
    // Sorting put equal names side by side, so comparing with the previous one removes all
    // duplicates: Host, X-A and x-a give "host;x-a".
    if (!out.empty() && header.first == last) continue;
    if (!out.empty()) out.push_back(';');
    out += header.first;
    last = header.first;
  }
  return out;
}

std::string CanonicalRequest(const Request& request) {
  std::string out =
      request.method + "\n" + request.canonical_uri + "\n" + request.canonical_query + "\n";
  const auto headers = SortedHeaders(request);
  for (std::size_t i = 0; i < headers.size(); ++i) {
    // With values 1 and 2 under x-a, the first pass writes "x-a:1" and a newline, and the second
    // turns that line into "x-a:1,2".
    if (i > 0 && headers[i].first == headers[i - 1].first) {
      out.pop_back();  // the newline: repeated names share one line, values joined by ','
      out += "," + headers[i].second + "\n";
      continue;
    }
    out += headers[i].first + ":" + headers[i].second + "\n";
  }
  // The last header line already ends in a newline, so this one makes the blank line that the
  // format requires before the signed names. Nothing follows the payload hash, as one extra byte
  // would change the signature.
  out += "\n" + SignedHeaders(request) + "\n" + request.payload_hash;
  return out;
}

std::string CredentialScope(std::string_view amz_date, std::string_view region,
                            std::string_view service) {
  // The date part alone: 20250708T010203Z gives 20250708.
  std::string out(amz_date.substr(0, 8));
  out += "/";
  out += region;
  out += "/";
  out += service;
  out += "/aws4_request";
  return out;
}

std::string StringToSign(std::string_view amz_date, std::string_view scope,
                         std::string_view canonical_request) {
  std::string out(kAlgorithm);
  out += "\n";
  out += amz_date;
  out += "\n";
  out += scope;
  out += "\n";
  out += HexEncode(Sha256(canonical_request));
  return out;
}

std::string SigningKey(std::string_view secret, std::string_view date, std::string_view region,
                       std::string_view service) {
  // Each raw HMAC result is the key of the next step. The order is fixed by the scheme, and
  // hex-encoding a step in between would give a different key.
  std::string key = HmacSha256("AWS4" + std::string(secret), date);
  key = HmacSha256(key, region);
  key = HmacSha256(key, service);
  return HmacSha256(key, "aws4_request");
}

std::string Signature(const Credentials& credentials, std::string_view region,
                      std::string_view service, std::string_view amz_date, const Request& request) {
  const std::string scope = CredentialScope(amz_date, region, service);
  const std::string to_sign = StringToSign(amz_date, scope, CanonicalRequest(request));
  const std::string key =
      SigningKey(credentials.secret_access_key, amz_date.substr(0, 8), region, service);
  return HexEncode(HmacSha256(key, to_sign));
}

std::string Authorization(const Credentials& credentials, std::string_view region,
                          std::string_view service, std::string_view amz_date,
                          const Request& request) {
  std::string out(kAlgorithm);
  out +=
      " Credential=" + credentials.access_key_id + "/" + CredentialScope(amz_date, region, service);
  out += ", SignedHeaders=" + SignedHeaders(request);
  out += ", Signature=" + Signature(credentials, region, service, amz_date, request);
  return out;
}

}  // namespace services::storage::sigv4
