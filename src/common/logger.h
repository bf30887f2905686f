#pragma once

#include <string>
#include <string_view>

// The process logger: one line to standard error, prefixed with the host's local date and
// time as "YYYY/MM/DD HH:MM:SS ". Safe to call from any thread.
namespace common {

void LogPrintln(std::string_view line);

// Logs the line, then ends the process with status 1.
[[noreturn]] void LogFatal(std::string_view line);

// The prefixed line, without writing it.
std::string FormatLogLine(std::string_view line);

}  // namespace common
