#pragma once

#include <string_view>

#include "common/result.h"

namespace middlewares {

// Whether `key` equals the configured API key byte for byte. The comparison takes the
// same time wherever the texts differ. The error is always absent.
common::Result<bool> IsRequestValid(std::string_view key);

}  // namespace middlewares
