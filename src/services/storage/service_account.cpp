/*
 * Turns a service-account JSON key file into a ServiceAccountKey. Reading loads the whole file as
 * text and hands it to the parser, which checks the JSON shape, then the credential type, then the
 * required fields. Failures come back as common::Error values whose text names the path, the type
 * or the missing field.
 */
#include "services/storage/service_account.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace services::storage {
namespace {

// Key files are a few kilobytes; a larger file is not one.
constexpr std::size_t kMaxKeyFile = 1 << 20;

// A missing field and one that is not a string both give "", so callers test only for emptiness: a
// numeric client_email is reported as missing.
std::string StringField(const boost::json::object& obj, std::string_view name) {
  const boost::json::value* v = obj.if_contains(name);
  if (v == nullptr || !v->is_string()) return {};
  return std::string(v->get_string());
}

std::string ErrnoText() { return std::error_code(errno, std::generic_category()).message(); }

}  // namespace

common::Result<ServiceAccountKey> ParseServiceAccountKey(std::string_view json) {
  boost::system::error_code ec;
  const boost::json::value doc = boost::json::parse(json, ec);
  // Valid JSON such as [] is refused here too, because get_object below needs an object.
  if (ec || !doc.is_object()) {
    return common::Error{"service account key file is not valid JSON"};
  }
  const boost::json::object& obj = doc.get_object();
  if (StringField(obj, "type") != "service_account") {
    return common::Error{"credentials file is not a service account key (type \"" +
                         StringField(obj, "type") + "\")"};
  }
  ServiceAccountKey key{StringField(obj, "client_email"), StringField(obj, "private_key"),
                        StringField(obj, "token_uri")};
  if (key.client_email.empty()) return common::Error{"service account key has no client_email"};
  if (key.private_key.empty()) return common::Error{"service account key has no private_key"};
  // The token address is optional, so an absent, empty or non-string one falls back to the
  // default.
  if (key.token_uri.empty()) key.token_uri = kDefaultTokenUri;
  return key;
}

common::Result<ServiceAccountKey> ReadServiceAccountKey(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return common::Error{"open " + path + ": " + ErrnoText()};
  }
  std::ostringstream text;
  // An empty file sets failbit on text, not badbit on in, so it goes on to the parser and fails
  // there as invalid JSON.
  text << in.rdbuf();
  if (in.bad()) return common::Error{"read " + path + ": " + ErrnoText()};
  if (text.view().size() > kMaxKeyFile) {
    return common::Error{"read " + path + ": file too large for a key file"};
  }
  return ParseServiceAccountKey(text.view());
}

}  // namespace services::storage
