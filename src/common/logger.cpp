#include "common/logger.h"

#include "common/stdout_lines.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace common {

std::string FormatLogLine(std::string_view line) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[32];
  const std::size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string out(prefix, n);
  out += line;
  if (out.back() != '\n') out += '\n';
  return out;
}

void LogPrintln(std::string_view line) {
  // One write per line, so lines of concurrent callers never interleave.
  const std::string out = FormatLogLine(line);
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void LogFatal(std::string_view line) {
  LogPrintln(line);
  // Other threads may still run: skip static destructors, but keep what stdout buffered.
  FlushStdout();
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace common
