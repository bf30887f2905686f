#pragma once

#include <string_view>

#include "http/context.h"

namespace http {

// Answers with the file `rel_path` below `root_dir`, as a browser-facing file server:
// - a request path with a ".." segment: 400 "invalid URL path";
// - a request path ending in "/index.html": 301 to "./";
// - missing: 404 "404 page not found"; unreadable: 403 "403 Forbidden";
// - a directory: 301 to the slashed form, else its index.html, else a listing;
// - a file: Last-Modified, conditional requests (304, 412) and byte ranges (206, 416).
// A Content-Type already set on the response is kept; otherwise it follows the file's
// extension. Nothing outside `root_dir` is served, symbolic links included.
void ServeFile(Context& c, std::string_view root_dir, std::string_view rel_path);
// The same, judging `url_path` in place of the request's path (its ".." segments, its
// "/index.html" ending, the directory redirect): for a handler that trimmed its parameter,
// the request path less the same bytes.
void ServeFile(Context& c, std::string_view root_dir, std::string_view rel_path,
               std::string_view url_path);

}  // namespace http
