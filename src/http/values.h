#pragma once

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
  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }
  bool empty() const { return pairs_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// Decodes an application/x-www-form-urlencoded text or a URL query: percent escapes,
// "+" as space; a pair with a malformed escape is skipped.
Values ParseQuery(std::string_view text);

}  // namespace http
