#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"
#include "http/context.h"

namespace http {

inline constexpr std::string_view kNotMultipart = "request Content-Type isn't multipart/form-data";

// Largest number of parts and largest header block per part that a form may carry.
inline constexpr std::size_t kMaxMultipartParts = 1000;
inline constexpr std::size_t kMaxPartHeaderBytes = 16 * 1024;

// The boundary of a multipart/form-data Content-Type value; kNotMultipart for any other
// type, and an error when the boundary parameter is missing.
common::Result<std::string> MultipartBoundary(std::string_view content_type);

// Splits a multipart/form-data body (RFC 7578) into fields and files. Parts without a
// form-data name are skipped; a part with a non-empty filename is a file, whose content
// points into `body`. Truncated or malformed bodies are errors.
common::Result<MultipartForm> ParseMultipart(std::string_view body, std::string_view boundary);

// The last element of a client-supplied path, split at "/" and "\".
std::string BaseFileName(std::string_view name);

}  // namespace http
