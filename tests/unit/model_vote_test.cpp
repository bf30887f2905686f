/*
 * Checks the vote arithmetic: reading update times, splitting a time difference into days to
 * seconds, sharing votes between two counts with a progress figure, and the size estimate for the
 * encoded answer. Each test runs a table of inputs with worked results, and expected times are
 * built in UTC by At.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "json/writer.h"
#include "model/dashboard.h"
#include "model/vote_timing.h"

namespace {

using common::Time;

Time At(int y, int mo, int d, int h, int mi, int s, int ns = 0) {
  return common::FromCivilUTC(y, mo, d, h, mi, s, ns);
}

TEST(ParseTeUpdate, AcceptedForms) {
  struct Case {
    const char* text;
    Time want;
  };
  // The offset is subtracted to reach UTC, so 10:00 at +07:00 is 03:00 and at -01:30 is 11:30. A
  // comma may stand for the decimal point, and fraction digits past the ninth are dropped. The
  // form with a space has no offset and is read as UTC.
  const Case cases[] = {
      {"2025-07-01T10:00:00.123456+07:00", At(2025, 7, 1, 3, 0, 0, 123456000)},
      {"2025-07-01T10:00:00+07:00", At(2025, 7, 1, 3, 0, 0)},
      {"2025-07-01T10:00:00,5-01:30", At(2025, 7, 1, 11, 30, 0, 500000000)},
      {"2025-07-01T10:00:00Z", At(2025, 7, 1, 10, 0, 0)},
      {"2025-07-01T10:00:00.123456789123Z", At(2025, 7, 1, 10, 0, 0, 123456789)},
      {"2025-07-01T9:05:07Z", At(2025, 7, 1, 9, 5, 7)},
      {"2025-07-01 10:00:00.123", At(2025, 7, 1, 10, 0, 0, 123000000)},
      {"2025-07-01 10:00:00", At(2025, 7, 1, 10, 0, 0)},
      {"2024-02-29 23:59:59.9", At(2024, 2, 29, 23, 59, 59, 900000000)},
  };
  for (const auto& c : cases) {
    const auto got = model::ParseTeUpdate(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseTeUpdate, RefusedForms) {
  // The T form needs a full offset and the form with a space must not have one. Dates have to
  // exist, so 29 February 2023 is refused, and so are second 60 and stray spaces.
  for (const char* text :
       {"", "2025-07-01", "2025-07-01T10:00:00", "2025-07-01 10:00:00Z",
        "2025-07-01 10:00:00+07:00", "2025-13-01 10:00:00", "2023-02-29 10:00:00",
        "2025-07-01 24:00:00", "2025-07-01 10:60:00", "2025-07-01 10:00:60",
        "2025-07-01T10:00:00+07", "25-07-01 10:00:00", "2025-07-01T10:00:00+24:00",
        "2025-07-01  10:00:00", "2025-07-01 10:00:00.", "2025-07-01 10:00:00 "}) {
    EXPECT_FALSE(model::ParseTeUpdate(text).has_value()) << text;
  }
}

TEST(SplitVoteRange, TruncatesAndKeepsTheSign) {
  struct Case {
    std::int64_t diff_ns;
    model::VoteRange want;
  };
  // Parts are cut towards zero and the nonzero ones carry the sign of the whole: -3700 s is -1
  // hour, -1 minute and -40 seconds. 90061.9 s is one of each, with the fraction dropped.
  const Case cases[] = {
      {65'000'000'000, {0, 0, 1, 5}},    {90061'900'000'000, {1, 1, 1, 1}},
      {-30'000'000'000, {0, 0, 0, -30}}, {-3700'000'000'000, {0, -1, -1, -40}},
      {999'999'999, {0, 0, 0, 0}},
  };
  const Time base = At(2025, 7, 1, 10, 0, 0);
  for (const auto& c : cases) {
    Time vote = base;
    vote.unix_sec += c.diff_ns / 1'000'000'000;
    std::int64_t ns = c.diff_ns % 1'000'000'000;
    // The remainder in C++ takes the sign of the dividend, while `nsec` is kept from 0 up to a
    // second. A negative remainder therefore borrows a second: -1.5 s becomes -2 s plus 500000000
    // ns.
    if (ns < 0) vote.unix_sec -= 1, ns += 1'000'000'000;
    vote.nsec = static_cast<std::int32_t>(ns);
    const auto r = model::SplitVoteRange(base, vote);
    EXPECT_EQ(r.days, c.want.days) << c.diff_ns;
    EXPECT_EQ(r.hours, c.want.hours) << c.diff_ns;
    EXPECT_EQ(r.minutes, c.want.minutes) << c.diff_ns;
    EXPECT_EQ(r.seconds, c.want.seconds) << c.diff_ns;
  }
}

TEST(SplitVoteRange, ClampsHugeDifferences) {
  // Year 1 to 2025 is far beyond what signed 64-bit nanoseconds hold.
  const auto r = model::SplitVoteRange(Time::Zero(), At(2025, 1, 1, 0, 0, 0));
  // The difference stops at the largest 64-bit nanosecond count, which is 9223372036 whole seconds
  // or 106751 full days.
  const std::int64_t total = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  EXPECT_EQ(r.days, total / 86400);
  EXPECT_EQ(r.seconds, total % 60);
}

TEST(SplitVotes, SharesAndProgress) {
  struct Case {
    std::int64_t id, target, mix, now, vote, vote_mix, total;
    double progress;
  };
  // Progress is the current count over target plus mix, in percent to two decimals: 100 / 230
  // gives 43.48, and a zero sum gives 0. For id 1 a quarter goes to the mix until its target caps
  // it, so 100 splits into 75 and 25, or 90 and 10 when the mix target is 10. Both shares round up
  // at a half, so a count of 2 gives 2 and 1, a total of 3. For id 3 the whole count goes to the
  // mix.
  const Case cases[] = {
      {1, 0, 0, 0, 0, 0, 0, 0},
      {1, 200, 30, 100, 75, 25, 100, 43.48},
      {1, 200, 10, 100, 90, 10, 100, 47.62},
      {1, 0, 5, 2, 2, 1, 3, 40},
      {3, 200, 30, 40, 0, 40, 40, 17.39},
      {1, 0, 0, 10, 10, 0, 10, 0},
      {2, 100, 3, 10, 8, 3, 11, 9.71},
  };
  for (const auto& c : cases) {
    const auto r = model::SplitVotes(c.id, "A", c.target, c.mix, c.now);
    EXPECT_EQ(r.Vote, c.vote) << c.now;
    EXPECT_EQ(r.VoteMix, c.vote_mix) << c.now;
    EXPECT_EQ(r.VoteTotal, c.total) << c.now;
    EXPECT_DOUBLE_EQ(r.Progress, c.progress) << c.now;
  }
}

// The answer's buffer is reserved from JsonSize: a line longer than it would be copied again.
TEST(DashboardLine, EncodingFitsItsSize) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const model::DashboardVoteResp lines[] = {
      {},
      {.VaID = kMin,
       .Artist = std::string(40, '<'),
       .Target = kMin,
       .TargetMix = kMin,
       .NowVote = kMin,
       .Vote = kMin,
       .VoteMix = kMin,
       .VoteTotal = kMin,
       .Progress = -1.2345678901234567e-6},
      model::SplitVotes(7, "ARTIST7", 7000, 107, 123456),
  };
  for (const auto& line : lines) {
    const auto encoded = json::Encode(line);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_LE(encoded->size(), line.JsonSize()) << *encoded;
  }
}

}  // namespace
