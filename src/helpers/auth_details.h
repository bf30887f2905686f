#pragma once

#include <cstdint>
#include <string>

#include "common/time.h"

namespace helpers {

// The session identity an access token carries.
struct AuthDetails {
  std::string AuthUuid;
  std::uint64_t UserId = 0;
  common::Time ExpiresIn;  // never set or read; always the zero time
};

}  // namespace helpers
