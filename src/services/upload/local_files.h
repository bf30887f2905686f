#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

// File-system steps of the local back end, relative to the working directory.
namespace services::upload {

// Creates `dir` and its missing parents with mode 0777 less the umask; the error reads
// "mkdir <path>: <reason>".
common::Status MakeDirs(const std::string& dir);

// Creates or truncates `path` with mode 0666 less the umask and writes `content`; never
// follows a symbolic link at `path`. A failed write leaves no file behind.
common::Status WriteNewFile(const std::string& path, std::string_view content);

}  // namespace services::upload
