// Reads arbitrary bytes as a list call's query string and takes its paging request: page
// and limit stay positive, and the page offset is exact or reported as out of range.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/values.h"
#include "model/paging_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  const http::Values query = http::ParseQuery(text);
  const model::Pagination p = model::ParsePagination(query);
  if (p.Page < 1 || p.Limit < 1) __builtin_trap();
  if (!query.Has("page") && p.Page != 1) __builtin_trap();
  if (!query.Has("limit") && p.Limit != 10) __builtin_trap();

  const __int128 exact = static_cast<__int128>(p.Page - 1) * p.Limit;
  const auto offset = model::PageOffset(p.Page, p.Limit);
  const bool fits = exact <= INT64_MAX;
  if (offset.has_value() != fits) __builtin_trap();
  if (offset && *offset != exact) __builtin_trap();
  return 0;
}
