/*
 * Builds public URLs by joining two parts with one slash, without percent-encoding them.
 */
#include "services/upload/url.h"

namespace services::upload {
namespace {

// "h//" and "/a//b" give "h/a//b": only slashes at the joint are folded.
std::string Join(std::string_view base, std::string_view rest) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  std::string out(base);
  out += "/";
  out += rest;
  return out;
}

}  // namespace

std::string CloudUrl(std::string_view base, std::string_view bucket, std::string_view object) {
  return Join(base, std::string(bucket) + "/" + std::string(object));
}

std::string LocalUrl(std::string_view origin, std::string_view path) { return Join(origin, path); }

}  // namespace services::upload
