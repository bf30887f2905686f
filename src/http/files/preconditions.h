#pragma once

#include <cstdint>
#include <string_view>

#include "http/context.h"

// Conditional requests for a file known by its modification time (no entity tags are sent).
namespace http {

// Answers If-Match, If-Unmodified-Since, If-None-Match and If-Modified-Since (412 or 304) and
// returns true when it did; otherwise `range` is the Range header to honour, cleared when an
// If-Range does not hold.
bool AnswerPreconditions(Context& c, std::int64_t mtime, std::string_view& range);

// For a directory listing: answers 304 and returns true when If-Modified-Since holds.
bool AnswerNotModifiedSince(Context& c, std::int64_t mtime);

}  // namespace http
