#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace db {

// Statements slower than this are logged even without debug logging.
inline constexpr std::chrono::milliseconds kSlowStatement{200};

// The statement log line: "[12.345ms] [rows:1] SELECT ...", preceded by the error text or
// "SLOW SQL >= 200ms" when there is one. Parameter values never appear: they include
// passwords.
std::string FormatStatementLine(std::chrono::nanoseconds elapsed, std::int64_t rows,
                                std::string_view sql, const common::Error* error);

// Writes the line for a finished statement to standard output when `debug` is set, when it
// failed (not-found included) or when it was slow.
void LogStatement(bool debug, std::chrono::nanoseconds elapsed, std::int64_t rows,
                  std::string_view sql, const common::Error* error);

}  // namespace db
