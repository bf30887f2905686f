/*
 * Path checks that work on text, plus RealPath, which asks the file system. Inside only compares
 * strings, so both of its arguments should be resolved first.
 */
#include "http/files/paths.h"

#include <cstdlib>
#include <memory>

namespace http {

namespace {

struct CFree {
  void operator()(char* p) const { std::free(p); }
};

}  // namespace

bool ContainsDotDot(std::string_view path) {
  if (path.find("..") == std::string_view::npos) return false;
  while (!path.empty()) {
    const std::size_t sep = path.find_first_of("/\\");
    if (path.substr(0, sep) == "..") return true;
    if (sep == std::string_view::npos) break;
    path.remove_prefix(sep + 1);
  }
  return false;
}

std::optional<std::string> RealPath(const std::string& path) {
  // realpath allocates the result with malloc when given no buffer, hence CFree.
  std::unique_ptr<char, CFree> resolved(realpath(path.c_str(), nullptr));
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

bool Inside(std::string_view path, std::string_view root) {
  if (root == "/") return true;
  // The slash check keeps "/srv/www2" out of "/srv/www". A root other than "/" must not end in a
  // slash, or nothing below it matches.
  return path == root || (path.substr(0, root.size()) == root && path.size() > root.size() &&
                          path[root.size()] == '/');
}

std::string BaseOf(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace http
