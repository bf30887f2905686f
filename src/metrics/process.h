#pragma once

#include <string_view>

#include "metrics/exposition.h"

namespace metrics {

// What the kernel reports of this process from /proc/self: CPU seconds, resident and
// virtual memory, open and allowed descriptors, start time.
void WriteProcessMetrics(Exposition& out);

// Fields of a /proc/<pid>/stat line, counted from 1 as proc(5) numbers them; the command
// name in parentheses may itself hold spaces and parentheses. Empty when malformed.
struct ProcStat {
  double cpu_ticks = 0;    // utime + stime
  double start_ticks = 0;  // since boot
  double virtual_bytes = 0;
  bool ok = false;
};
ProcStat ParseProcStat(std::string_view line);

}  // namespace metrics
