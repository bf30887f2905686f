/*
 * Checks how a query string becomes limit, page and sort, and how page and limit become a row
 * offset. Bad numbers fall back to the defaults instead of failing, and an offset that would
 * overflow is reported as no value.
 */
#include "model/paging_parse.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(PagingParseTest, QueryStringsGiveLimitPageAndSort) {
  struct Case {
    std::string query;
    std::int64_t limit, page;
    std::string sort;
  };
  // The defaults are 10, 1 and "id asc". Of a repeated `page` the first counts even when it is
  // bad, while of a repeated `sort` the last one does. A sort with exactly one colon has it turned
  // into a space; with two it stays as written. An empty sort stays empty, since its default
  // applies only when the key is absent. Keys are matched with their case.
  const std::vector<Case> cases = {
      {"", 10, 1, "id asc"},
      {"page=0", 10, 1, "id asc"},
      {"page=-2", 10, 1, "id asc"},
      {"page=abc", 10, 1, "id asc"},
      {"page=", 10, 1, "id asc"},
      {"page=2.5", 10, 1, "id asc"},
      {"page=%202", 10, 1, "id asc"},
      {"limit=0", 10, 1, "id asc"},
      {"limit=-5", 10, 1, "id asc"},
      {"limit=x", 10, 1, "id asc"},
      {"limit=25&page=3", 25, 3, "id asc"},
      {"page=%2B4", 10, 4, "id asc"},  // "+4": a sign is allowed
      {"page=2&page=x", 10, 1, "id asc"},
      {"page=x&page=2", 10, 2, "id asc"},
      {"limit=9223372036854775807&page=9223372036854775807", kMax, kMax, "id asc"},
      {"page=9223372036854775808", 10, 1, "id asc"},
      {"limit=99999999999999999999", 10, 1, "id asc"},
      {"sort=nama:desc", 10, 1, "nama desc"},
      {"sort=nama", 10, 1, "nama"},
      {"sort=a:b:c", 10, 1, "a:b:c"},
      {"sort=", 10, 1, ""},
      {"sort=:", 10, 1, " "},
      {"sort=a:b&sort=c", 10, 1, "c"},
      {"Page=3&LIMIT=4&other=1", 10, 1, "id asc"},
      {"page=%zz&page=5", 10, 5, "id asc"},  // a malformed pair is skipped
  };
  for (const auto& tc : cases) {
    const model::Pagination p = model::ParsePagination(http::ParseQuery(tc.query));
    EXPECT_EQ(p.Limit, tc.limit) << tc.query;
    EXPECT_EQ(p.Page, tc.page) << tc.query;
    EXPECT_EQ(p.Sort, tc.sort) << tc.query;
  }
}

// The offset is (page - 1) * limit. Page 2 at the largest limit still fits, but page 3 would need
// twice that, so there is no value.
TEST(PagingParseTest, OffsetsNeverWrap) {
  EXPECT_EQ(model::PageOffset(1, 10), 0);
  EXPECT_EQ(model::PageOffset(3, 25), 50);
  EXPECT_EQ(model::PageOffset(1, kMax), 0);
  EXPECT_EQ(model::PageOffset(2, kMax), kMax);
  EXPECT_EQ(model::PageOffset(kMax, 1), kMax - 1);
  EXPECT_EQ(model::PageOffset(3, kMax), std::nullopt);
  EXPECT_EQ(model::PageOffset(kMax, 2), std::nullopt);
  EXPECT_EQ(model::PageOffset(kMax, kMax), std::nullopt);
}

}  // namespace
