/*
 * Turns a Range header into start and length pairs that fit the content, and formats the pieces of
 * a partial answer. ParseRange tells a malformed header (kInvalid) from a well-formed one that
 * selects nothing (kNoOverlap). Ranges stay in header order and are not merged, even when they
 * overlap.
 */
#include "http/files/ranges.h"

#include <algorithm>
#include <cstdint>
#include <random>

#include "common/text.h"

namespace http {

namespace {

bool ParseInt64(std::string_view s, std::int64_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  bool negative = false;
  if (!s.empty() && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  std::int64_t v = 0;
  for (const char ch : s) {
    if (ch < '0' || ch > '9') return false;
    // Tested before multiplying, so v never overflows; a number past INT64_MAX is refused.
    if (v > (INT64_MAX - (ch - '0')) / 10) return false;
    v = v * 10 + (ch - '0');
  }
  out = negative ? -v : v;
  return true;
}

}  // namespace

std::string ContentRange(const ByteRange& r, std::int64_t size) {
  // The last position is inclusive: start 0 and length 100 of 1000 give "bytes 0-99/1000".
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
         std::to_string(size);
}

std::string RandomBoundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 60; ++i) out.push_back(kHex[rd() & 15]);
  return out;
}

RangeParse ParseRange(std::string_view header, std::int64_t size, std::vector<ByteRange>& out) {
  out.clear();
  if (header.empty()) return RangeParse::kOk;
  constexpr std::string_view kPrefix = "bytes=";
  if (header.substr(0, kPrefix.size()) != kPrefix) return RangeParse::kInvalid;
  header.remove_prefix(kPrefix.size());
  bool no_overlap = false;
  while (true) {
    const std::size_t comma = header.find(',');
    const std::string_view item = common::Trim(header.substr(0, comma), common::kHttpSpace);
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    // Empty elements, as in "0-1,,5-6", are skipped.
    if (!item.empty()) {
      const std::size_t dash = item.find('-');
      if (dash == std::string_view::npos) return RangeParse::kInvalid;
      const std::string_view start = common::Trim(item.substr(0, dash), common::kHttpSpace);
      const std::string_view end = common::Trim(item.substr(dash + 1), common::kHttpSpace);
      ByteRange r;
      std::int64_t first = 0, last = 0;
      if (start.empty()) {
        // "-N": the last N bytes.
        if (end.empty() || end.front() == '-' || !ParseInt64(end, last) || last < 0) {
          return RangeParse::kInvalid;
        }
        if (last == 0) {
          no_overlap = true;  // an empty suffix cannot be satisfied
          // The header has already advanced past this element; if it was the last, the next round
          // finds an empty one and stops.
          continue;
        }
        // A suffix longer than the content means all of it: -500 of 200 bytes gives start 0,
        // length 200.
        r.length = std::min(last, size);
        r.start = size - r.length;
        out.push_back(r);
      } else if (!ParseInt64(start, first) || first < 0) {
        return RangeParse::kInvalid;
      } else if (first >= size) {
        no_overlap = true;
      } else {
        r.start = first;
        r.length = size - first;
        if (!end.empty()) {
          if (!ParseInt64(end, last) || first > last) return RangeParse::kInvalid;
          // An end past the content is cut back: 0-99 of 50 bytes gives min(99, 49) - 0 + 1 = 50.
          r.length = std::min(last, size - 1) - first + 1;
        }
        out.push_back(r);
      }
    }
    if (comma == std::string_view::npos) break;
  }
  // One usable range is enough for kOk; those that start past the end are then dropped.
  if (no_overlap && out.empty()) return RangeParse::kNoOverlap;
  return RangeParse::kOk;
}

}  // namespace http
