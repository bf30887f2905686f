/*
 * Checks the arithmetic and links of CalculatePaginationDetails and the JSON form of its result.
 * Calc fills in a request with a fixed path, so a case needs just a total, a limit and a page. The
 * main table covers ordinary pages, pages out of range and values at the edge of 64 bits.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "json/writer.h"
#include "utils/pagination.h"

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

model::PaginationDetails Calc(std::int64_t total, std::int64_t limit, std::int64_t page,
                              std::string_view base = "B") {
  model::Pagination p;
  p.Limit = limit;
  p.Page = page;
  return utils::CalculatePaginationDetails(total, p, base, "alat");
}

using Opt = std::optional<std::string>;

TEST(PaginationDetailsTest, BlocksForPagesInAndOutOfRange) {
  struct Case {
    std::int64_t total, limit, page;
    std::vector<std::int64_t> numbers;  // total, per page, current, last, from, to
    Opt next, prev;
  };
  // For 25 rows, limit 10 and page 2, the last page is 3 and the rows run from (2 - 1) * 10 + 1 =
  // 11 to 20; page 3 stops at 25. A page past the end keeps the last page number, but a page below
  // 1 or an empty total gives zeros throughout. In the edge cases, total + limit - 1 or page *
  // limit would exceed 64 bits.
  const std::vector<Case> cases = {
      {0, 10, 1, {0, 0, 0, 0, 0, 0}, {}, {}},
      {25, 10, 1, {25, 10, 1, 3, 1, 10}, "B/alat?page=2&limit=10", {}},
      {25, 10, 2, {25, 10, 2, 3, 11, 20}, "B/alat?page=3&limit=10", "B/alat?page=1&limit=10"},
      {25, 10, 3, {25, 10, 3, 3, 21, 25}, {}, "B/alat?page=2&limit=10"},
      {25, 10, 4, {0, 0, 0, 3, 0, 0}, {}, {}},
      {20, 10, 2, {20, 10, 2, 2, 11, 20}, {}, "B/alat?page=1&limit=10"},
      {25, 10, 0, {0, 0, 0, 0, 0, 0}, {}, {}},
      {25, 10, -3, {0, 0, 0, 0, 0, 0}, {}, {}},
      // 64-bit edges: nothing may wrap.
      {25, 10, kMax, {0, 0, 0, 3, 0, 0}, {}, {}},
      {10, kMax, 1, {10, kMax, 1, 1, 1, 10}, {}, {}},
      {kMax, kMax, 1, {kMax, kMax, 1, 1, 1, kMax}, {}, {}},
      {kMax,
       2,
       kMax / 2 + 1,
       {kMax, 2, kMax / 2 + 1, kMax / 2 + 1, kMax, kMax},
       {},
       "B/alat?page=4611686018427387903&limit=2"},
      {kMax,
       1,
       kMax,
       {kMax, 1, kMax, kMax, kMax, kMax},
       {},
       "B/alat?page=9223372036854775806&limit=1"},
      {kMax,
       1,
       kMax - 1,
       {kMax, 1, kMax - 1, kMax, kMax - 1, kMax - 1},
       "B/alat?page=9223372036854775807&limit=1",
       "B/alat?page=9223372036854775805&limit=1"},
  };
  for (const auto& c : cases) {
    const auto d = Calc(c.total, c.limit, c.page);
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ((std::vector<std::int64_t>{d.TotalRows, d.PerPage, d.CurrentPage, d.LastPage, d.From,
                                         d.To}),
              c.numbers)
        << c.total << " " << c.limit << " " << c.page;
    EXPECT_EQ(d.NextPage, c.next);
    EXPECT_EQ(d.PrevPage, c.prev);
  }
}

TEST(PaginationDetailsTest, BaseUrlIsUsedUnchanged) {
  EXPECT_EQ(Calc(25, 10, 1, "http://web/").NextPage, "http://web//alat?page=2&limit=10");
  EXPECT_EQ(Calc(25, 10, 1, "").NextPage, "/alat?page=2&limit=10");
}

// The limit is a divisor, so zero has to be handled before the last page is computed.
TEST(PaginationDetailsTest, ALimitBelowOneGivesTheEmptyBlock) {
  const auto d = Calc(25, 0, 1);
  EXPECT_EQ(d.LastPage, 0);
  EXPECT_EQ(d.NextPage, std::nullopt);
}

TEST(PaginationDetailsTest, JsonKeysAndEscapedLinks) {
  EXPECT_EQ(json::Encode(Calc(25, 10, 2)),
            R"({"total_data":25,"per_page":10,"current_page":2,"last_page":3,"from":11,"to":20,)"
            R"("next_page_url":"B/alat?page=3\u0026limit=10",)"
            R"("prev_page_url":"B/alat?page=1\u0026limit=10"})");
  EXPECT_EQ(json::Encode(utils::Pagination), "null");
}

}  // namespace
