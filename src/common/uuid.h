#pragma once

#include <string>

#include "common/result.h"

namespace common {

// A random (version 4) UUID in canonical lower-case text; fails only when the system's
// random source does.
Result<std::string> NewUUIDv4();

}  // namespace common
