#include "common/env_reader.h"

#include <cstdlib>

namespace common {

std::optional<std::string_view> EnvLineReader::Next() {
  if (error_) return std::nullopt;
  std::size_t scanned = start_;
  for (;;) {
    const std::size_t lf = buf_.find('\n', scanned);
    std::string_view line;
    if (lf != std::string::npos) {
      line = std::string_view(buf_).substr(start_, lf - start_);
      start_ = lf + 1;
    } else if (eof_) {
      if (start_ == buf_.size()) return std::nullopt;
      line = std::string_view(buf_).substr(start_);
      start_ = buf_.size();
    } else {
      // The bytes still held without an LF may not fill the whole line buffer.
      if (buf_.size() - start_ >= kMaxEnvLine) {
        error_ = "bufio.Scanner: token too long";
        return std::nullopt;
      }
      buf_.erase(0, start_);
      start_ = 0;
      scanned = buf_.size();
      const std::size_t old_size = buf_.size();
      buf_.resize(kMaxEnvLine);
      Result<std::size_t> n = read_(buf_.data() + old_size, kMaxEnvLine - old_size);
      if (!n.ok()) {
        buf_.resize(old_size);
        error_ = n.error().message;
        return std::nullopt;
      }
      buf_.resize(old_size + *n);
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
