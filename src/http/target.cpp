#include "http/target.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/encoding.h"
#include "common/text.h"
#include "http/values.h"

namespace http {

namespace {

// The part of an absolute-form target after its authority ("" when it has no path).
std::string_view StripAuthority(std::string_view target) {
  const std::size_t scheme_end = target.find("://");
  const std::size_t path_start = target.find_first_of("/?", scheme_end + 3);
  return path_start == std::string_view::npos ? std::string_view{} : target.substr(path_start);
}

bool IsAbsoluteForm(std::string_view target) {
  return common::AsciiStartsWithNoCase(target, "http://") ||
         common::AsciiStartsWithNoCase(target, "https://");
}

// A decoded path is handed to the file system and the log; a NUL would end it early there
// while the rest of the path still chose the route and the content type. White space at its
// end is left out of the judgement: the template handler trims it off its parameter (Part
// 1.3); elsewhere it is part of an unknown path or of a parameter that does not parse.
bool HasControlByte(std::string_view path) {
  path = common::TrimRight(path, common::kAsciiSpace);
  return std::any_of(path.begin(), path.end(), [](char ch) {
    const auto u = static_cast<unsigned char>(ch);
    return u < 0x20 || u == 0x7f;
  });
}

}  // namespace

TargetParts SplitTarget(std::string_view target) {
  if (IsAbsoluteForm(target)) target = StripAuthority(target);
  const std::size_t q = target.find('?');
  TargetParts parts;
  parts.path = target.substr(0, q);
  if (q != std::string_view::npos) parts.query = target.substr(q + 1);
  return parts;
}

std::optional<std::string> RequestPath(std::string_view target) {
  if (target == "*") return std::string("*");
  const bool absolute = IsAbsoluteForm(target);
  if (!absolute && (target.empty() || target.front() != '/')) return std::nullopt;
  const TargetParts parts = SplitTarget(target);
  if (absolute && parts.path.empty()) return std::string("/");
  auto path = PathUnescape(parts.path);
  if (path && HasControlByte(*path)) return std::nullopt;
  return path;
}

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(seg);
  }
  std::string out;
  for (const auto seg : segments) {
    out += '/';
    out += seg;
  }
  if (out.empty() || (!path.empty() && path.back() == '/')) out += '/';
  return out;
}

std::string EscapePath(std::string_view path) { return common::PercentEncode(path, "$&+,/:;=@"); }

}  // namespace http
