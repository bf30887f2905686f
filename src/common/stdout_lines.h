#pragma once

#include <string_view>

// Standard output for the lines the server writes while serving (the request log, the
// statement log, upload notices). Callers append whole lines; a background thread writes
// them in batches: a burst of requests costs one write and one wake-up of the log reader
// (a pipe, the journal) every few milliseconds instead of one per request. Lines keep the
// order in which they were appended and are never split. Safe from any thread.
namespace common {

// Appends `text` (one or more lines, each ending in '\n'). Waits only when the reader of
// standard output has fallen megabytes behind.
void WriteStdout(std::string_view text);

// Appends one line and its '\n'.
void WriteStdoutLine(std::string_view line);

// Writes everything appended so far before returning. Runs at exit by itself; call it
// before ending the process by other means.
void FlushStdout();

}  // namespace common
