/*
 * Decodes percent-escaped text and looks up the resulting pairs. One decoder serves both queries
 * and paths, which differ in their treatment of "+" and in how they report a bad escape.
 * ParseQuery splits the raw text before decoding, so an escaped "&" or "=" stays inside its key or
 * value.
 */
#include "http/values.h"

namespace http {

namespace {

int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Percent-decodes `in`; `plus_is_space` for query components. On a bad escape returns
// false with `bad` set to the offending text (at most three characters).
bool Unescape(std::string_view in, bool plus_is_space, std::string& out, std::string_view& bad) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char ch = in[i];
    if (ch == '%') {
      // A digit past the end counts as a bad one, so a text ending in "%4" fails with `bad` set to
      // "%4".
      const int hi = i + 1 < in.size() ? HexValue(in[i + 1]) : -1;
      const int lo = i + 2 < in.size() ? HexValue(in[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        bad = in.substr(i, 3);
        return false;
      }
      // "%41" gives 4 * 16 + 1 = 65, an "A"; the loop's own step covers the third character.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (ch == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(ch);
    }
  }
  return true;
}

}  // namespace

bool Values::Has(std::string_view key) const { return Find(key).has_value(); }

// The view points into `pairs_`, so it must not be used after an Add or beyond the life of this
// object.
std::optional<std::string_view> Values::Find(std::string_view key) const {
  for (const auto& [k, v] : pairs_) {
    if (k == key) return std::string_view(v);
  }
  return std::nullopt;
}

std::string_view Values::First(std::string_view key) const { return Find(key).value_or(""); }

std::string_view Values::Last(std::string_view key) const {
  for (auto it = pairs_.rbegin(); it != pairs_.rend(); ++it) {
    if (it->first == key) return it->second;
  }
  return {};
}

bool QueryUnescape(std::string_view in, std::string& out, std::string& error) {
  std::string_view bad;
  if (Unescape(in, true, out, bad)) return true;
  error = "invalid URL escape \"" + std::string(bad) + "\"";
  return false;
}

std::optional<std::string> PathUnescape(std::string_view in) {
  std::string out;
  std::string_view bad;
  if (!Unescape(in, false, out, bad)) return std::nullopt;
  return out;
}

Values ParseQuery(std::string_view text, std::string& first_error) {
  Values values;
  first_error.clear();
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    // Tested on the raw text, so an escaped "%3B" is accepted.
    if (pair.find(';') != std::string_view::npos) {
      if (first_error.empty()) first_error = "invalid semicolon separator in query";
      continue;
    }
    if (pair.empty()) continue;
    // Only the first "=" splits: "a=b=c" gives "a" and "b=c", while a bare "a" gets an empty
    // value.
    const std::size_t eq = pair.find('=');
    const std::string_view raw_key = pair.substr(0, eq);
    const std::string_view raw_value =
        eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    std::string key, value, error;
    if (!QueryUnescape(raw_key, key, error) || !QueryUnescape(raw_value, value, error)) {
      // Later errors are dropped, but the pairs after a bad one are still collected.
      if (first_error.empty()) first_error = std::move(error);
      continue;
    }
    values.Add(std::move(key), std::move(value));
  }
  return values;
}

Values ParseQuery(std::string_view text) {
  std::string ignored;
  return ParseQuery(text, ignored);
}

}  // namespace http
