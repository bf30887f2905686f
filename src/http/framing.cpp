#include "http/framing.h"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <iterator>

namespace http {

namespace {

std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A line that starts with white space continues the field before it (or, right after the
// request line, hides a field from some readers).
bool HasFoldedLine(std::string_view raw) {
  for (std::size_t nl = raw.find('\n'); nl != std::string_view::npos && nl + 1 < raw.size();
       nl = raw.find('\n', nl + 1)) {
    if (raw[nl + 1] == ' ' || raw[nl + 1] == '\t') return true;
  }
  return false;
}

bool TransferEncodingIsSound(const Request& head) {
  const auto [first, last] = head.equal_range(bhttp::field::transfer_encoding);
  if (first == last) return true;
  if (std::next(first) != last) return false;
  if (head.version() < 11 || head.count(bhttp::field::content_length) != 0) return false;
  return boost::beast::iequals(TrimOws(first->value()), "chunked");
}

// Every element of every Content-Length line must be the same decimal number.
bool ContentLengthIsSound(const Request& head) {
  std::string_view number;
  for (auto [it, end] = head.equal_range(bhttp::field::content_length); it != end; ++it) {
    std::string_view rest = it->value();
    while (true) {
      const std::size_t comma = rest.find(',');
      std::string_view element = TrimOws(rest.substr(0, comma));
      if (element.empty() || element.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
      }
      element.remove_prefix(std::min(element.find_first_not_of('0'), element.size() - 1));
      if (number.empty()) number = element;
      if (element != number) return false;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return true;
}

}  // namespace

bool UnambiguousFraming(std::string_view raw, const Request& head) {
  return !HasFoldedLine(raw) && TransferEncodingIsSound(head) && ContentLengthIsSound(head);
}

}  // namespace http
