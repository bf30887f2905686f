/*
 * Builds the log line of a finished statement and decides whether it is written at all.
 */
#include "db/statement_log.h"

#include "common/logger.h"
#include "common/stdout_lines.h"

namespace db {

std::string FormatStatementLine(std::chrono::nanoseconds elapsed, std::int64_t rows,
                                std::string_view sql, const common::Error* error) {
  char timing[64];
  // The count is in nanoseconds, so dividing by 1e6 gives milliseconds: 12345000 prints as
  // 12.345ms.
  std::snprintf(timing, sizeof timing, "[%.3fms] [rows:%lld] ", elapsed.count() / 1e6,
                static_cast<long long>(rows));
  std::string line;
  // The error text wins over the slow mark: a failed statement that took 300 ms shows just its
  // error.
  if (error != nullptr) {
    line = error->message + " ";
  } else if (elapsed >= kSlowStatement) {
    line = "SLOW SQL >= " + std::to_string(kSlowStatement.count()) + "ms ";
  }
  line += timing;
  line += sql;
  return line;
}

void LogStatement(bool debug, std::chrono::nanoseconds elapsed, std::int64_t rows,
                  std::string_view sql, const common::Error* error) {
  // A statement of exactly 200 ms already counts as slow.
  if (!debug && error == nullptr && elapsed < kSlowStatement) return;
  const std::string line = common::FormatLogLine(FormatStatementLine(elapsed, rows, sql, error));
  common::WriteStdout(line);
}

}  // namespace db
