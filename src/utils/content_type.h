#pragma once

#include <string>

#include "common/result.h"
#include "http/context.h"

namespace utils {

// The MIME type of the file's content as libmagic sees it: "image/png", "image/jpeg", or
// the sniffer's generic answer ("application/octet-stream", "text/plain", ...).
common::Result<std::string> DetectContentType(const http::FormFile& photo);

}  // namespace utils
