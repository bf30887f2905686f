// Which date-time texts each reader of the service accepts, and as which instant. The four
// readers take different forms on purpose (a user's time_vote, an equipment filter date, a
// pool account's update time as the database gives it, and RFC 3339 in request bodies), so
// one table holds them side by side: a change to one reader's form shows up here.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/time.h"
#include "json/bind.h"
#include "model/alat_filter.h"
#include "model/time_vote.h"
#include "model/vote_timing.h"

namespace common {
// Failures print the instant, not its bytes.
static void PrintTo(const Time& t, std::ostream* os) {
  *os << FormatRFC3339(t, nullptr) << " (" << t.unix_sec << " s, " << t.nsec << " ns)";
}
}  // namespace common

namespace {

using common::Time;
using Want = std::optional<Time>;

constexpr Want kNo = std::nullopt;

Want At(int y, int mo, int d, int h, int mi, int s, std::int32_t ns = 0) {
  return common::FromCivilUTC(y, mo, d, h, mi, s, ns);
}

struct Row {
  std::string_view text;
  Want time_vote;    // model::ParseTimeVote
  Want filter_date;  // model::ParseFilterDate, read in UTC
  Want te_update;    // model::ParseTeUpdate
  Want rfc3339;      // json::ParseRFC3339 (JSON and form bodies)
};

TEST(TimeFormsTest, EachReaderAcceptsItsOwnForms) {
  const Want july1 = At(2025, 7, 1, 10, 0, 0);
  const std::vector<Row> rows = {
      // text                                time_vote  filter_date  te_update  rfc3339
      {"", kNo, kNo, kNo, kNo},
      // A blank-separated wall clock.
      {"2025-07-01 10:00:00", july1, kNo, july1, kNo},
      {"2025-07-01 9:05:07", At(2025, 7, 1, 9, 5, 7), kNo, At(2025, 7, 1, 9, 5, 7), kNo},
      {"2025-07-01 09:05:07", At(2025, 7, 1, 9, 5, 7), kNo, At(2025, 7, 1, 9, 5, 7), kNo},
      {"2025-07-01 10:00:00.5", kNo, kNo, At(2025, 7, 1, 10, 0, 0, 500'000'000), kNo},
      {"2025-07-01 10:00:00,25", kNo, kNo, At(2025, 7, 1, 10, 0, 0, 250'000'000), kNo},
      {"2025-07-01 10:00:00.", kNo, kNo, kNo, kNo},
      {"2025-07-01 10:00:00Z", kNo, kNo, kNo, kNo},
      {"2025-07-01 10:00:00+07:00", kNo, kNo, kNo, kNo},
      {"2025-07-01 10:00:00 ", kNo, kNo, kNo, kNo},
      {" 2025-07-01 10:00:00", kNo, kNo, kNo, kNo},
      {"2025-07-01  10:00:00", kNo, kNo, kNo, kNo},
      {"2025-07-01 10:00", kNo, kNo, kNo, kNo},
      {"2025-07-01 10:00:0", kNo, kNo, kNo, kNo},
      {"2025-07-01 10:0:00", kNo, kNo, kNo, kNo},
      {"2025-07-01 010:00:00", kNo, kNo, kNo, kNo},
      {"2025-7-01 10:00:00", kNo, kNo, kNo, kNo},
      {"2025-07-1 10:00:00", kNo, kNo, kNo, kNo},
      // RFC 3339 with a zone.
      {"2025-07-01T10:00:00Z", kNo, kNo, july1, july1},
      {"2025-07-01T10:00:00+07:00", kNo, kNo, At(2025, 7, 1, 3, 0, 0), At(2025, 7, 1, 3, 0, 0)},
      {"2025-07-01T10:00:00-01:30", kNo, kNo, At(2025, 7, 1, 11, 30, 0), At(2025, 7, 1, 11, 30, 0)},
      {"2025-07-01T10:00:00+23:59", kNo, kNo, At(2025, 6, 30, 10, 1, 0), At(2025, 6, 30, 10, 1, 0)},
      {"2025-07-01T10:00:00+00:00", kNo, kNo, july1, july1},
      {"2025-07-01T10:00:00-00:00", kNo, kNo, july1, july1},
      {"2025-07-01T10:00:00.123456789Z", kNo, kNo, At(2025, 7, 1, 10, 0, 0, 123'456'789),
       At(2025, 7, 1, 10, 0, 0, 123'456'789)},
      // Digits past nanoseconds are dropped, not rounded.
      {"2025-07-01T10:00:00.1234567899Z", kNo, kNo, At(2025, 7, 1, 10, 0, 0, 123'456'789),
       At(2025, 7, 1, 10, 0, 0, 123'456'789)},
      {"2025-07-01T10:00:00.5+07:00", kNo, kNo, At(2025, 7, 1, 3, 0, 0, 500'000'000),
       At(2025, 7, 1, 3, 0, 0, 500'000'000)},
      {"2025-07-01T10:00:00.000000000Z", kNo, kNo, july1, july1},
      {"2025-07-01T10:00:00,5Z", kNo, kNo, At(2025, 7, 1, 10, 0, 0, 500'000'000), kNo},
      {"2025-07-01T10:00:00.Z", kNo, kNo, kNo, kNo},
      {"2025-07-01T10:00:00", kNo, kNo, kNo, kNo},
      {"2025-07-01T9:05:07Z", kNo, kNo, At(2025, 7, 1, 9, 5, 7), kNo},
      {"2025-07-01T9:05:07+07:00", kNo, kNo, At(2025, 7, 1, 2, 5, 7), kNo},
      {"2025-07-01t10:00:00Z", kNo, kNo, kNo, kNo},
      {"2025-07-01T10:00:00z", kNo, kNo, kNo, kNo},
      {"2025-07-01T10:00:00+0700", kNo, kNo, kNo, kNo},
      {"2025-07-01T10:00:00+07", kNo, kNo, kNo, kNo},
      {"2025-07-01T10:00:00+24:00", kNo, kNo, kNo, kNo},
      {"2025-07-01T10:00:00+07:60", kNo, kNo, kNo, kNo},
      {"2025-07-01T10:00:00+7:00", kNo, kNo, kNo, kNo},
      {"2025-07-01T10:00:00Z ", kNo, kNo, kNo, kNo},
      {"2025-07-01T10:00:00ZZ", kNo, kNo, kNo, kNo},
      {"2025-07-01T10:00Z", kNo, kNo, kNo, kNo},
      {"2025-7-01T10:00:00Z", kNo, kNo, kNo, kNo},
      {"+2025-07-01T10:00:00Z", kNo, kNo, kNo, kNo},
      {"20250-07-01T10:00:00Z", kNo, kNo, kNo, kNo},
      // Field ranges, leap years, no leap second.
      {"2024-02-29 23:59:59", At(2024, 2, 29, 23, 59, 59), kNo, At(2024, 2, 29, 23, 59, 59), kNo},
      {"2024-02-29T23:59:59Z", kNo, kNo, At(2024, 2, 29, 23, 59, 59), At(2024, 2, 29, 23, 59, 59)},
      {"2000-02-29T00:00:00Z", kNo, kNo, At(2000, 2, 29, 0, 0, 0), At(2000, 2, 29, 0, 0, 0)},
      {"2023-02-29 10:00:00", kNo, kNo, kNo, kNo},
      {"1900-02-29T10:00:00Z", kNo, kNo, kNo, kNo},
      {"2025-04-31T10:00:00Z", kNo, kNo, kNo, kNo},
      {"2025-07-00 10:00:00", kNo, kNo, kNo, kNo},
      {"2025-07-32 10:00:00", kNo, kNo, kNo, kNo},
      {"2025-00-01 10:00:00", kNo, kNo, kNo, kNo},
      {"2025-13-01T10:00:00Z", kNo, kNo, kNo, kNo},
      {"2025-07-01 23:59:59", At(2025, 7, 1, 23, 59, 59), kNo, At(2025, 7, 1, 23, 59, 59), kNo},
      {"2025-07-01 24:00:00", kNo, kNo, kNo, kNo},
      {"2025-07-01T24:00:00Z", kNo, kNo, kNo, kNo},
      {"2025-07-01T10:60:00Z", kNo, kNo, kNo, kNo},
      {"2025-07-01T23:59:60Z", kNo, kNo, kNo, kNo},
      {"2025-07-01 10:00:60", kNo, kNo, kNo, kNo},
      // The ends of the calendar: years 1 to 9999 only where the reader says so.
      {"0001-01-01 00:00:00", At(1, 1, 1, 0, 0, 0), kNo, At(1, 1, 1, 0, 0, 0), kNo},
      {"0001-01-01T00:00:00Z", kNo, kNo, At(1, 1, 1, 0, 0, 0), At(1, 1, 1, 0, 0, 0)},
      {"0000-01-01 00:00:00", kNo, kNo, At(0, 1, 1, 0, 0, 0), kNo},
      {"0000-12-31T23:00:00-01:00", kNo, kNo, At(1, 1, 1, 0, 0, 0), At(1, 1, 1, 0, 0, 0)},
      {"0000-12-31T23:00:00Z", kNo, kNo, At(0, 12, 31, 23, 0, 0), kNo},
      {"0001-01-01T00:00:00+00:01", kNo, kNo, At(0, 12, 31, 23, 59, 0), kNo},
      {"9999-12-31T23:59:59.999999999Z", kNo, kNo, At(9999, 12, 31, 23, 59, 59, 999'999'999),
       At(9999, 12, 31, 23, 59, 59, 999'999'999)},
      {"9999-12-31T23:59:59-00:01", kNo, kNo, At(10000, 1, 1, 0, 0, 59), kNo},
      {"9999-12-31 23:59:59", At(9999, 12, 31, 23, 59, 59), kNo, At(9999, 12, 31, 23, 59, 59), kNo},
      // Dates with an optional hour, the equipment filter's forms.
      {"2025-07-01", kNo, At(2025, 7, 1, 0, 0, 0), kNo, kNo},
      {"2025-7-1", kNo, At(2025, 7, 1, 0, 0, 0), kNo, kNo},
      {"2025-12-9", kNo, At(2025, 12, 9, 0, 0, 0), kNo, kNo},
      {" 2025-07-01 ", kNo, At(2025, 7, 1, 0, 0, 0), kNo, kNo},
      {"\t2025-07-01\r\n", kNo, At(2025, 7, 1, 0, 0, 0), kNo, kNo},
      {"2025-07-01 ", kNo, At(2025, 7, 1, 0, 0, 0), kNo, kNo},
      {"2025-07-01 10", kNo, At(2025, 7, 1, 10, 0, 0), kNo, kNo},
      {"2025-07-01T10", kNo, At(2025, 7, 1, 10, 0, 0), kNo, kNo},
      {"2025-07-01 7", kNo, At(2025, 7, 1, 7, 0, 0), kNo, kNo},
      {"2025-07-01 07 ", kNo, At(2025, 7, 1, 7, 0, 0), kNo, kNo},
      {"2025-7-1T23", kNo, At(2025, 7, 1, 23, 0, 0), kNo, kNo},
      {"2024-02-29", kNo, At(2024, 2, 29, 0, 0, 0), kNo, kNo},
      {"0001-01-01", kNo, At(1, 1, 1, 0, 0, 0), kNo, kNo},
      {"9999-12-31 23", kNo, At(9999, 12, 31, 23, 0, 0), kNo, kNo},
      {"0000-01-01", kNo, kNo, kNo, kNo},
      {"2025-07-01 24", kNo, kNo, kNo, kNo},
      {"2025-07-01 010", kNo, kNo, kNo, kNo},
      {"2025-07-01 10h", kNo, kNo, kNo, kNo},
      {"2025-07-01t10", kNo, kNo, kNo, kNo},
      {"2025-07-01T", kNo, kNo, kNo, kNo},
      {"2025-07-01  10", kNo, kNo, kNo, kNo},
      {"2025-07-01\t10", kNo, kNo, kNo, kNo},
      {"2025-07-001", kNo, kNo, kNo, kNo},
      {"2025-007-01", kNo, kNo, kNo, kNo},
      {"2025--01", kNo, kNo, kNo, kNo},
      {"2025-07", kNo, kNo, kNo, kNo},
      {"25-07-01", kNo, kNo, kNo, kNo},
      {"2025/07/01", kNo, kNo, kNo, kNo},
      {"2023-02-29", kNo, kNo, kNo, kNo},
      {"2025-13-01", kNo, kNo, kNo, kNo},
      {"2025-07-01Z", kNo, kNo, kNo, kNo},
  };
  for (const Row& row : rows) {
    const std::string text(row.text);
    const auto time_vote = model::ParseTimeVote(row.text);
    EXPECT_EQ(time_vote.ok() ? Want(*time_vote) : kNo, row.time_vote) << "time_vote: " << text;
    EXPECT_EQ(model::ParseFilterDate(row.text, nullptr), row.filter_date)
        << "filter_date: " << text;
    EXPECT_EQ(model::ParseTeUpdate(row.text), row.te_update) << "te_update: " << text;
    EXPECT_EQ(json::ParseRFC3339(row.text), row.rfc3339) << "rfc3339: " << text;
  }
}

// A refused time_vote is answered with a text naming what failed; the checks run in the
// layout's order, except the day's range, which is checked once the rest has been read.
TEST(TimeFormsTest, TimeVoteRefusalsNameTheFirstFailure) {
  const std::string kAs = "\" as \"2006-01-02 15:04:05\": ";
  struct Case {
    std::string text, message;
  };
  const std::vector<Case> cases = {
      {"2025/07/01 10:00:00",
       "parsing time \"2025/07/01 10:00:00" + kAs + "cannot parse \"/07/01 10:00:00\" as \"-\""},
      {"2025-07-01 :00:00",
       "parsing time \"2025-07-01 :00:00" + kAs + "cannot parse \":00:00\" as \"15\""},
      {"2025-07-01 10-00:00",
       "parsing time \"2025-07-01 10-00:00" + kAs + "cannot parse \"-00:00\" as \":\""},
      {"2025-07-01 10:00", "parsing time \"2025-07-01 10:00" + kAs + "cannot parse \"\" as \":\""},
      {"2025-07-01 10:00:0",
       "parsing time \"2025-07-01 10:00:0" + kAs + "cannot parse \"0\" as \"05\""},
      {"2025-07-1 10:00:00",
       "parsing time \"2025-07-1 10:00:00" + kAs + "cannot parse \"1 10:00:00\" as \"02\""},
      {"20250-07-01 10:00:00",
       "parsing time \"20250-07-01 10:00:00" + kAs + "cannot parse \"0-07-01 10:00:00\" as \"-\""},
      {"0000-13-01 10:00:00", "parsing time \"0000-13-01 10:00:00\": year out of range"},
      {"2025-13-01 10:0", "parsing time \"2025-13-01 10:0\": month out of range"},
      {"2025-02-30 24:00:00", "parsing time \"2025-02-30 24:00:00\": hour out of range"},
      {"2025-02-30 10:00:00Z", "parsing time \"2025-02-30 10:00:00Z\": extra text: \"Z\""},
      {"2025-02-30 10:00:00.5", "parsing time \"2025-02-30 10:00:00.5\": extra text: \".5\""},
      {"2025-07-01 10:00:00\"", "parsing time \"2025-07-01 10:00:00\\\"\": extra text: \"\\\"\""},
      {"2025-02-30 1:00:00", "parsing time \"2025-02-30 1:00:00\": day out of range"},
  };
  for (const auto& tc : cases) {
    const auto t = model::ParseTimeVote(tc.text);
    ASSERT_FALSE(t.ok()) << tc.text;
    EXPECT_EQ(t.error().message, tc.message) << tc.text;
  }
}

}  // namespace
