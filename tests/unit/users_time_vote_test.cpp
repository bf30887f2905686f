/*
 * Checks ParseTimeVote, which reads a date and time text as UTC and returns Unix seconds or an
 * error. One table holds accepted texts with their seconds, the other refused texts with the exact
 * message, so a change of wording fails here too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/time_vote.h"

namespace {

TEST(UsersTimeVoteTest, LayoutReadAsUtc) {
  struct Case {
    std::string text;
    std::int64_t unix;
  };
  // The hour may have one digit: "9:05:07" is 32707 seconds after midnight, 1751328000 + 32707 =
  // 1751360707. The last case is the earliest accepted year; year 0000 is refused below.
  const std::vector<Case> cases = {
      {"2025-07-01 10:00:00", 1751364000},
      {"2025-07-01 9:05:07", 1751360707},
      {"2024-02-29 23:59:59", 1709251199},
      {"1970-01-01 00:00:00", 0},
      {"0001-01-01 0:00:00", common::Time::kZeroUnix},
  };
  for (const auto& tc : cases) {
    const auto t = model::ParseTimeVote(tc.text);
    ASSERT_TRUE(t.ok()) << tc.text << ": " << t.error().message;
    EXPECT_EQ(t->unix_sec, tc.unix) << tc.text;
    EXPECT_EQ(t->nsec, 0);
  }
}

TEST(UsersTimeVoteTest, FailuresNameThePart) {
  // Closes the quoted input and names the layout; used for texts of the wrong shape. Range errors
  // leave the layout out.
  const std::string kAs = "\" as \"2006-01-02 15:04:05\": ";
  struct Case {
    std::string text, message;
  };
  // A shape error quotes the unread rest of the text and the layout piece expected there. With
  // "123:00:00" the hour takes "12", so "3:00:00" is left where ":" should be. A range error names
  // the part instead, and the day is checked against its month and year: 29 February fails in 2025
  // but passes in 2024 above.
  const std::vector<Case> cases = {
      {"2025-07-01", "parsing time \"2025-07-01" + kAs + "cannot parse \"\" as \" \""},
      {"2025-7-01 10:00:00",
       "parsing time \"2025-7-01 10:00:00" + kAs + "cannot parse \"7-01 10:00:00\" as \"01\""},
      {"25-07-01 10:00:00",
       "parsing time \"25-07-01 10:00:00" + kAs + "cannot parse \"25-07-01 10:00:00\" as \"2006\""},
      {"2025-07-01T10:00:00",
       "parsing time \"2025-07-01T10:00:00" + kAs + "cannot parse \"T10:00:00\" as \" \""},
      {"2025-07-01 123:00:00",
       "parsing time \"2025-07-01 123:00:00" + kAs + "cannot parse \"3:00:00\" as \":\""},
      {"2025-07-01 10:0:00",
       "parsing time \"2025-07-01 10:0:00" + kAs + "cannot parse \"0:00\" as \"04\""},
      {"", "parsing time \"\"" + std::string(" as \"2006-01-02 15:04:05\": ") +
               "cannot parse \"\" as \"2006\""},
      {"2025-13-01 10:00:00", "parsing time \"2025-13-01 10:00:00\": month out of range"},
      {"2025-02-29 10:00:00", "parsing time \"2025-02-29 10:00:00\": day out of range"},
      {"2025-04-31 10:00:00", "parsing time \"2025-04-31 10:00:00\": day out of range"},
      {"2025-07-00 10:00:00", "parsing time \"2025-07-00 10:00:00\": day out of range"},
      {"2025-07-01 24:00:00", "parsing time \"2025-07-01 24:00:00\": hour out of range"},
      {"2025-07-01 10:60:00", "parsing time \"2025-07-01 10:60:00\": minute out of range"},
      {"2025-07-01 10:00:60", "parsing time \"2025-07-01 10:00:60\": second out of range"},
      {"2025-07-01 10:00:00Z", "parsing time \"2025-07-01 10:00:00Z\": extra text: \"Z\""},
      {"0000-01-01 10:00:00", "parsing time \"0000-01-01 10:00:00\": year out of range"},
  };
  for (const auto& tc : cases) {
    const auto t = model::ParseTimeVote(tc.text);
    ASSERT_FALSE(t.ok()) << tc.text;
    EXPECT_EQ(t.error().message, tc.message);
  }
}

}  // namespace
