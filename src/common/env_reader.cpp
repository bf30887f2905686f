/*
 * Reads .env lines through one fixed buffer and splits and stores their pairs. Next returns views
 * into that buffer and calls the read function only when no complete line is left in it.
 */
#include "common/env_reader.h"

#include <cstdlib>
#include <cstring>

namespace common {

std::optional<std::string_view> EnvLineReader::Next() {
  if (error_) return std::nullopt;
  if (buf_.empty()) buf_.resize(kMaxEnvLine);
  const std::string_view all(buf_);  // never reallocated from here on
  std::size_t scanned = start_;
  for (;;) {
    const std::size_t lf = all.substr(0, end_).find('\n', scanned);
    std::string_view line;
    if (lf != std::string_view::npos) {
      line = all.substr(start_, lf - start_);
      start_ = lf + 1;
    } else if (eof_) {
      if (start_ == end_) return std::nullopt;
      line = all.substr(start_, end_ - start_);
      start_ = end_;
    } else {
      // A line without its LF may not fill the whole buffer.
      if (end_ - start_ == kMaxEnvLine) {
        error_ = "bufio.Scanner: token too long";
        return std::nullopt;
      }
      // Moving the partial line to the front leaves room for at least one byte; a zero-sized read
      // would look like the end of input.
      if (start_ > 0) {
        std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
      }
      // The bytes before end_ hold no LF, so only new ones are searched.
      scanned = end_;
      Result<std::size_t> n = read_(buf_.data() + end_, kMaxEnvLine - end_);
      if (!n.ok()) {
        error_ = n.error().message;
        return std::nullopt;
      }
      end_ += *n;
      if (*n == 0) eof_ = true;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }
}

std::optional<std::pair<std::string_view, std::string_view>> SplitEnvLine(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  // Later "=" signs stay in the value: "A=b=c" gives "A" and "b=c".
  return std::pair{line.substr(0, eq), line.substr(eq + 1)};
}

bool SetEnv(std::string_view name, std::string_view value) {
  if (name.empty() || name.find('\0') != std::string_view::npos ||
      value.find('\0') != std::string_view::npos) {
    return false;
  }
  return ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) == 0;
}

}  // namespace common
