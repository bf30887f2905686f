/*
 * Turns query values into a paging request and a page number into a row offset; bad numbers fall
 * back to the defaults instead of failing.
 */
#include "model/paging_parse.h"

#include <string>
#include <string_view>

#include "helpers/strconv.h"

namespace model {

namespace {

std::optional<std::int64_t> PositiveInt(std::string_view text) {
  auto n = helpers::Atoi(text);
  if (!n.ok() || *n <= 0) return std::nullopt;
  return *n;
}

std::string SortText(std::string_view value) {
  const std::size_t colon = value.find(':');
  // Only a value with exactly one colon is rewritten: "a:b" gives "a b", while "a" and "a:b:c"
  // stay as they are.
  if (colon == std::string_view::npos || value.find(':', colon + 1) != std::string_view::npos) {
    return std::string(value);
  }
  std::string sort(value.substr(0, colon));
  sort += ' ';
  sort += value.substr(colon + 1);
  return sort;
}

}  // namespace

Pagination ParsePagination(const http::Values& query) {
  Pagination p;
  if (auto page = PositiveInt(query.Last("page"))) p.Page = *page;
  if (auto limit = PositiveInt(query.Last("limit"))) p.Limit = *limit;
  if (query.Has("sort")) p.Sort = SortText(query.Last("sort"));
  return p;
}

std::optional<std::int64_t> PageOffset(std::int64_t page, std::int64_t limit) {
  std::int64_t offset = 0;
  // Page 3 of 10 rows skips 20.
  if (__builtin_mul_overflow(page - 1, limit, &offset)) return std::nullopt;
  return offset;
}

}  // namespace model
