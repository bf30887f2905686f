#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace common {

// Splits a byte stream into the lines of a .env file: a line ends at LF, one CR just
// before the LF (or before the end) is dropped, the last line needs no LF. A line longer
// than kMaxEnvLine bytes, its LF included, is a read error.
class EnvLineReader {
 public:
  static constexpr std::size_t kMaxEnvLine = 64 * 1024;
  // Fills up to `cap` bytes of `buf`; returns the count, 0 at the end, or the error.
  using ReadFn = std::function<Result<std::size_t>(char* buf, std::size_t cap)>;

  explicit EnvLineReader(ReadFn read) : read_(std::move(read)) {}

  // The next line, valid until the next call; nullopt at the end or after an error.
  std::optional<std::string_view> Next();
  // Set once Next returned nullopt because of an error.
  const std::optional<std::string>& error() const { return error_; }

 private:
  ReadFn read_;
  std::string buf_;  // kMaxEnvLine bytes once reading starts; [start_, end_) unread
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  std::optional<std::string> error_;
};

// A line split at its first "=" into name and value, both verbatim; nullopt without "=".
std::optional<std::pair<std::string_view, std::string_view>> SplitEnvLine(std::string_view line);

// Puts one pair into the process environment, overwriting. Refuses (false) what the
// environment cannot hold: an empty name, or a NUL byte in the name or the value.
bool SetEnv(std::string_view name, std::string_view value);

}  // namespace common
