#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Byte ranges of a file's content: the Range header and the multipart answer to several.
namespace http {

struct ByteRange {
  std::int64_t start = 0;
  std::int64_t length = 0;
};

enum class RangeParse { kOk, kInvalid, kNoOverlap };

// Parses a Range header ("bytes=0-99,-500,9500-") against a content of `size` bytes.
// An empty header gives kOk with no ranges.
RangeParse ParseRange(std::string_view header, std::int64_t size, std::vector<ByteRange>& out);

// The Content-Range value of `r` in a content of `size` bytes.
std::string ContentRange(const ByteRange& r, std::int64_t size);

// A random boundary for a multipart/byteranges answer.
std::string RandomBoundary();

}  // namespace http
