#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace http {

// A header value of the form `type; name=value; ...` (Content-Type, Content-Disposition).
struct MediaType {
  std::string type;                                         // lower-cased
  std::vector<std::pair<std::string, std::string>> params;  // names lower-cased

  // Value of parameter `name` (lower case); empty when absent.
  std::string_view Param(std::string_view name) const;
  bool HasParam(std::string_view name) const;
};

// More parameters than this in one value are an error: no form or content type needs them.
inline constexpr std::size_t kMaxMediaTypeParams = 64;

// Parses a media type with its parameters: quoted values, backslash escapes, and RFC 2231
// `name*=charset''percent-encoded` values (UTF-8 and US-ASCII). A malformed parameter
// list, a repeated parameter name or more than kMaxMediaTypeParams parameters are errors;
// the type alone must be a token or token/token. Takes time in proportion to the value.
common::Result<MediaType> ParseMediaType(std::string_view value);

// The lower-cased text before the first ";" with surrounding white space removed.
std::string MediaTypeOnly(std::string_view value);

}  // namespace http
