#pragma once

#include <string_view>

namespace metrics {

// The version of the sources and the commit they were configured from ("unknown" outside
// a git checkout).
std::string_view BuildVersion();
std::string_view BuildCommit();

}  // namespace metrics
