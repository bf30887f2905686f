/*
 * Reads the kernel's figures for this process from /proc afresh on each call and writes them as
 * process_ families. ParseProcStat only takes text apart, while the helpers above it do the
 * reading. CPU and start times arrive in clock ticks and are divided by the system's tick rate. A
 * file that cannot be read gives empty text, from which the parsers yield zeros.
 */
#include "metrics/process.h"

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace metrics {

namespace {

// Reads until the end rather than asking for a size, since files under /proc commonly report a
// size of 0.
std::string ReadFile(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The boot time in seconds since the epoch, from the "btime" line of /proc/stat.
double BootTime() {
  std::istringstream lines(ReadFile("/proc/stat"));
  std::string key;
  while (lines >> key) {
    if (key == "btime") {
      double seconds = 0;
      lines >> seconds;
      return seconds;
    }
    // Only the first word of a line is compared; the rest is skipped so that the next read starts
    // on a new key.
    lines.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

// The count includes the descriptor the iterator itself holds on the directory. An error ends the
// loop with the number reached so far, 0 if the directory could not be opened.
std::uint64_t OpenFds() {
  std::error_code ec;
  std::uint64_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++n;
  }
  return n;
}

double ResidentBytes() {
  std::istringstream statm(ReadFile("/proc/self/statm"));
  double pages_total = 0;
  double pages_resident = 0;
  // The second figure is the resident size in pages: 2,500 pages of 4,096 bytes make 10,240,000
  // bytes.
  statm >> pages_total >> pages_resident;
  return pages_resident * static_cast<double>(sysconf(_SC_PAGESIZE));
}

}  // namespace

ProcStat ParseProcStat(std::string_view line) {
  ProcStat out;
  // The last parenthesis ends the command name, even one such as "a) b"; looking for the first
  // would shift every field after it.
  const std::size_t close = line.rfind(')');
  if (close == std::string_view::npos) return out;
  // Fields from the state (3) on, split by single spaces.
  std::vector<std::string_view> fields;
  // Starts two past the parenthesis, over it and the space, at the state.
  for (std::size_t pos = close + 2; pos < line.size();) {
    const std::size_t space = line.find(' ', pos);
    const std::size_t end = space == std::string_view::npos ? line.size() : space;
    fields.push_back(line.substr(pos, end - pos));
    pos = end + 1;
  }
  const auto field = [&fields](std::size_t number, double& value) {
    // fields[0] is field 3, so field 14 is at index 11. A missing or unreadable field returns
    // false and leaves the value at its zero.
    const std::size_t i = number - 3;
    if (i >= fields.size()) return false;
    const std::string_view text = fields[i];
    return std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc();
  };
  double utime = 0;
  double stime = 0;
  // Stops at the first field that fails, so the later ones keep their zeros and ok is false.
  out.ok = field(14, utime) && field(15, stime) && field(22, out.start_ticks) &&
           field(23, out.virtual_bytes);
  out.cpu_ticks = utime + stime;
  return out;
}

void WriteProcessMetrics(Exposition& out) {
  const ProcStat stat = ParseProcStat(ReadFile("/proc/self/stat"));
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  out.Family("process_cpu_seconds_total", "counter", "User and system CPU time spent in seconds.");
  // At 100 ticks a second, 300 ticks are 3 seconds.
  out.Sample("process_cpu_seconds_total", {}, stat.cpu_ticks / ticks);
  out.Family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
  out.Sample("process_resident_memory_bytes", {}, ResidentBytes());
  out.Family("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
  out.Sample("process_virtual_memory_bytes", {}, stat.virtual_bytes);
  out.Family("process_open_fds", "gauge", "Number of open file descriptors.");
  out.Sample("process_open_fds", {}, OpenFds());
  rlimit limit{};
  // Without a limit the family is left out, as RLIM_INFINITY is a marker and not a number of
  // descriptors.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    out.Family("process_max_fds", "gauge", "Maximum number of open file descriptors.");
    out.Sample("process_max_fds", {}, static_cast<std::uint64_t>(limit.rlim_cur));
  }
  out.Family("process_start_time_seconds", "gauge",
             "Start time of the process since unix epoch in seconds.");
  // start_ticks counts from boot, so the boot time is added: 1,700,000,000 + 4,200 / 100 =
  // 1,700,000,042.
  out.Sample("process_start_time_seconds", {}, BootTime() + stat.start_ticks / ticks);
}

}  // namespace metrics
