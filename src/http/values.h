#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// Decoded key/value pairs in order of appearance (query strings, form bodies). Keys may
// repeat; callers choose which occurrence counts.
class Values {
 public:
  void Add(std::string key, std::string value) {
    pairs_.emplace_back(std::move(key), std::move(value));
  }
  bool Has(std::string_view key) const;
  // First and last value of `key`; empty when absent.
  std::string_view First(std::string_view key) const;
  std::string_view Last(std::string_view key) const;
  // First value of `key`, nullopt when absent (an empty value is present).
  std::optional<std::string_view> Find(std::string_view key) const;
  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }
  bool empty() const { return pairs_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// Decodes an application/x-www-form-urlencoded text or a URL query: percent escapes,
// "+" as space; a pair with a malformed escape or a ";" is skipped.
Values ParseQuery(std::string_view text);
// The same, also reporting the first problem met (empty when there was none), for callers
// that must refuse such input rather than skip it.
Values ParseQuery(std::string_view text, std::string& first_error);

// Decodes percent escapes of a query component ("+" is a space). Fails with a text naming
// the bad escape.
bool QueryUnescape(std::string_view in, std::string& out, std::string& error);
// Decodes percent escapes of a URL path ("+" stays). nullopt for a malformed escape.
std::optional<std::string> PathUnescape(std::string_view in);

}  // namespace http
