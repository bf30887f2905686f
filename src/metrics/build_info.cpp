#include "metrics/build_info.h"

// Set by CMake on this file alone, so that a new commit recompiles nothing else.
#ifndef TALLIROW_VERSION
#define TALLIROW_VERSION "unknown"
#endif
#ifndef TALLIROW_COMMIT
#define TALLIROW_COMMIT "unknown"
#endif

namespace metrics {

std::string_view BuildVersion() { return TALLIROW_VERSION; }
std::string_view BuildCommit() { return TALLIROW_COMMIT; }

}  // namespace metrics
