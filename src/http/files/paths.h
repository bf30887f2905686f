#pragma once

#include <optional>
#include <string>
#include <string_view>

// Path safety for serving files: nothing outside the served directory, by any spelling.
namespace http {

// Whether a slash- or backslash-separated path has a ".." element.
bool ContainsDotDot(std::string_view path);

// The absolute path with every symbolic link resolved; nullopt (errno set) when it does not
// exist or cannot be read.
std::optional<std::string> RealPath(const std::string& path);

// Whether the resolved `path` is `root` or lies below it.
bool Inside(std::string_view path, std::string_view root);

// The last element of a slash path ("." for empty, "/" for only slashes).
std::string BaseOf(std::string_view path);

}  // namespace http
