#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace http {

// The path and query of a request target, undecoded. An absolute-form target
// ("http://host/p?q") loses its scheme and authority; "*" is kept as the path.
struct TargetParts {
  std::string_view path;
  std::string_view query;
};
TargetParts SplitTarget(std::string_view target);

// The decoded path of a request target; nullopt when the target is neither origin-form,
// absolute-form nor "*", its path holds a malformed percent escape, or the decoded path
// holds a control byte (NUL included) before the ASCII white space that may end it.
std::optional<std::string> RequestPath(std::string_view target);

// Lexical clean-up of a slash path: doubled slashes folded, "." and ".." segments
// resolved, rooted at "/"; a trailing slash is kept.
std::string CleanPath(std::string_view path);

// Percent-escapes a decoded path for a Location header ("/" and the sub-delimiters that
// paths allow stay as they are).
std::string EscapePath(std::string_view path);

}  // namespace http
