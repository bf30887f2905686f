/*
 * Pins how a criteria list of key:value items turns into a WHERE clause with ? placeholders, the
 * values bound to them and an ORDER BY suffix. Lists that should be accepted mostly go through
 * Parse, which reports a rejected list as a test failure; lists that should be rejected call
 * ParseAlatFilter directly. Filter values are bound as parameters, while the sort column and
 * direction become part of the SQL text, so the order cases concentrate on names and directions
 * that must be refused.
 */
#include "model/alat_filter.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/time.h"

namespace {

using model::AlatListQuery;
using model::ParseAlatFilter;

const date::time_zone* Jakarta() { return date::locate_zone("Asia/Jakarta"); }

AlatListQuery Parse(std::string_view filter) {
  auto q = ParseAlatFilter(filter, Jakarta());
  EXPECT_TRUE(q.ok()) << filter;
  // A failed result is not dereferenced; the empty query lets the test go on and report its
  // remaining expectations.
  return q.ok() ? *q : AlatListQuery{};
}

// Midnight 1 July 2025 in Jakarta (UTC+7) is 30 June 17:00 UTC.
const common::Time kJuly1Jakarta = common::FromCivilUTC(2025, 6, 30, 17, 0, 0);

TEST(AlatFilterTest, ConditionsFollowItemOrderAndBindTheirValues) {
  const auto q = Parse("search:bor,outlet_id:3,comp_id:-5,start_date:2025-07-01");
  EXPECT_EQ(q.where, " WHERE nama LIKE ? AND outlet_id = ? AND comp_id = ? AND created_at >= ?");
  // The % wildcards belong to the bound value, so the SQL text stays the same whatever is searched
  // for.
  const std::vector<db::Value> want = {std::string("%bor%"), std::int64_t{3}, std::int64_t{-5},
                                       kJuly1Jakarta};
  EXPECT_EQ(q.params, want);
  EXPECT_TRUE(q.has_search);
  EXPECT_EQ(q.order_by, "");
}

TEST(AlatFilterTest, ItemsWithoutValueOrWithOtherKeysAreIgnored) {
  // Keys are case-sensitive, so Search is not search, and an item without a colon, such as b, is
  // skipped rather than rejected.
  for (std::string_view filter : {"", "b", "foo:bar", "Search:x", "guest:1,role_id:2", ",,"}) {
    const auto q = Parse(filter);
    EXPECT_EQ(q.where, "") << filter;
    EXPECT_TRUE(q.params.empty()) << filter;
    EXPECT_FALSE(q.has_search) << filter;
  }
  // search=a,b reaches the list as two items; only the name filter on "a" applies.
  const auto q = Parse("search:a,b");
  EXPECT_EQ(q.where, " WHERE nama LIKE ?");
  EXPECT_EQ(q.params, std::vector<db::Value>{std::string("%a%")});
}

TEST(AlatFilterTest, SearchTextNamingAnotherKeyFiltersByNameOnly) {
  // comp_id stands here as a value, so it must not produce a comp_id condition.
  const auto q = Parse("search:comp_id");
  EXPECT_EQ(q.where, " WHERE nama LIKE ?");
  EXPECT_EQ(q.params, std::vector<db::Value>{std::string("%comp_id%")});
}

TEST(AlatFilterTest, DatesAreWallClockInTheGivenZone) {
  // "end_date=2025-07-01 10:30" reaches the list cut at its colon.
  auto q = Parse("end_date:2025-07-01 10:30");
  EXPECT_EQ(q.where, " WHERE created_at <= ?");
  // What is left after the cut is 2025-07-01 10, and 10:00 in Jakarta is 03:00 UTC.
  EXPECT_EQ(q.params, std::vector<db::Value>{common::FromCivilUTC(2025, 7, 1, 3, 0, 0)});

  // A null zone reads the date as UTC, so midnight stays midnight with no seven-hour shift.
  auto utc = ParseAlatFilter("start_date:2025-07-01", nullptr);
  ASSERT_TRUE(utc.ok());
  EXPECT_EQ(utc->params, std::vector<db::Value>{common::FromCivilUTC(2025, 7, 1, 0, 0, 0)});
}

TEST(AlatFilterTest, ValuesThatDoNotConvertFailTheList) {
  // One bad value rejects the whole list, even after a good item, as the last case shows. Integers
  // must be plain decimals that fit in 64 bits. Dates must exist in the calendar, so 29 February
  // fails for 2023, and hour 24 is out of range.
  for (std::string_view filter :
       {"comp_id:abc", "comp_id:5.0", "comp_id:1e3", "comp_id:0x10",
        "outlet_id:", "comp_id:99999999999999999999", "start_date:abc", "start_date:today",
        "start_date:2025-02-30", "start_date:2023-02-29", "end_date:2025-13-01",
        "end_date:2025-07-01 24", "end_date:2025-07-01 10h", "end_date:0000-01-01",
        "start_date:25-07-01", "search:ok,comp_id:x"}) {
    EXPECT_FALSE(ParseAlatFilter(filter, Jakarta()).ok()) << filter;
  }
}

TEST(AlatFilterTest, AcceptedIntegerAndDateForms) {
  struct Case {
    std::string_view text;
    std::int64_t want;
  };
  // Blanks around the number and a plus sign are accepted. The last case is the largest signed
  // 64-bit value, so the limit itself still converts.
  for (const Case& c : std::vector<Case>{{"5", 5},
                                         {" 5 ", 5},
                                         {"+5", 5},
                                         {"-0", 0},
                                         {"9223372036854775807", 9223372036854775807}}) {
    EXPECT_EQ(model::ParseFilterInteger(c.text), c.want) << c.text;
  }
  const auto at = [](int y, int m, int d, int h) { return common::FromCivilUTC(y, m, d, h, 0, 0); };
  struct DateCase {
    std::string_view text;
    common::Time want;
  };
  // Month, day and hour may have a single digit, and either a blank or a T comes before the hour.
  for (const DateCase& c : std::vector<DateCase>{{"2025-7-1", at(2025, 7, 1, 0)},
                                                 {" 2025-07-01 ", at(2025, 7, 1, 0)},
                                                 {"2025-07-01T10", at(2025, 7, 1, 10)},
                                                 {"2025-07-01 7", at(2025, 7, 1, 7)},
                                                 {"2024-02-29", at(2024, 2, 29, 0)}}) {
    EXPECT_EQ(model::ParseFilterDate(c.text, nullptr), c.want) << c.text;
  }
}

TEST(AlatFilterTest, OrderItemIsCheckedBeforeItReachesSql) {
  struct Case {
    std::string_view filter;
    std::string_view want;
  };
  // The direction ignores case and becomes ASC when its text is empty, but its colon is required:
  // "order:created_at:" sorts while "order:nama" does not. Column names must match exactly, and
  // text after a third colon is dropped.
  const std::vector<Case> cases = {
      {"search:x,order:nama:desc", " ORDER BY nama DESC"},
      {"order:nama:DeSc", " ORDER BY nama DESC"},
      {"order:harga:ASC", " ORDER BY harga ASC"},
      {"order:created_at:", " ORDER BY created_at ASC"},
      {"order:stok:desc:extra", " ORDER BY stok DESC"},
      {"order:nama:asc,order:stok:desc", " ORDER BY stok DESC"},
      // The last order item names the ordering, so a bad one leaves none.
      {"order:nama:asc,order:password:asc", ""},
      {"order:NAMA:desc", ""},
      {"order:password:asc", ""},
      {"order:nama:sideways", ""},
      {"order:nama", ""},
      {"order:id;drop table m_alat:asc", ""},
      {"order:id desc:asc", ""},
      {"order::desc", ""},
  };
  for (const Case& c : cases) {
    const auto q = Parse(c.filter);
    EXPECT_EQ(q.order_by, c.want) << c.filter;
  }
  EXPECT_EQ(Parse("order:nama:desc").where, "");
}

}  // namespace
