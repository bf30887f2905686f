/*
 * Checks the conversions between the program's values and what each database driver exchanges,
 * with no server involved. The PostgreSQL tests go through text, parsing timestamps and cells and
 * rendering parameters; the MySQL tests go through MYSQL_TIME structures in UTC or in the host's
 * local time. The last test fixes the format of the statement log line.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "db/mysql/binding.h"
#include "db/postgres/codec.h"
#include "db/statement_log.h"

namespace {

using common::FromCivilUTC;

// The offset is subtracted to reach UTC: 23:30:00.5 at -05:30 becomes 05:00:00.5 on the next day,
// which is also the next month here.
TEST(DbPostgresCodecTest, ParsesTimestampOutput) {
  struct Case {
    std::string text;
    common::Time want;
  };
  const std::vector<Case> cases = {
      {"2025-01-01 07:00:00+07", FromCivilUTC(2025, 1, 1, 0, 0, 0)},
      {"2025-01-01 07:00:00.123456+07", FromCivilUTC(2025, 1, 1, 0, 0, 0, 123'456'000)},
      {"2025-06-30 23:30:00.5-05:30", FromCivilUTC(2025, 7, 1, 5, 0, 0, 500'000'000)},
      // Local mean time offsets carry seconds.
      {"0001-01-01 07:07:12+07:07:12", FromCivilUTC(1, 1, 1, 0, 0, 0)},
      {"2025-01-01 07:00:00", FromCivilUTC(2025, 1, 1, 7, 0, 0)},  // timestamp: read as UTC
      {"2025-03-04", FromCivilUTC(2025, 3, 4, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    auto got = db::postgres::ParseTimestamp(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // Parsing is strict: infinities, month 13, a one-digit hour, empty text and anything left over
  // after the offset give no value.
  for (const char* bad : {"infinity", "-infinity", "2025-13-01", "2025-01-01 7:00:00", "",
                          "2025-01-01 07:00:00+07 junk"}) {
    EXPECT_FALSE(db::postgres::ParseTimestamp(bad).has_value()) << bad;
  }
}

TEST(DbPostgresCodecTest, ParametersCarryAnExplicitUtcOffset) {
  // Nanoseconds beyond the microsecond are cut, not rounded: 123,456,789 ns goes out as .123456,
  // where rounding would give .123457.
  EXPECT_EQ(db::postgres::ParamText(FromCivilUTC(2025, 1, 1, 0, 0, 0, 123'456'789)),
            "2025-01-01 00:00:00.123456+00");
  EXPECT_EQ(db::postgres::ParamText(common::Time::Zero()), "0001-01-01 00:00:00.000000+00");
  EXPECT_EQ(db::postgres::ParamText(std::int64_t{-5}), "-5");
  EXPECT_EQ(db::postgres::ParamText(0.1), "0.1");
  EXPECT_EQ(db::postgres::ParamText(std::string("a'b")), "a'b");
}

TEST(DbPostgresCodecTest, DecodesCellsByColumnType) {
  using db::postgres::DecodeCell;
  // This is 2^53 + 1, which a double cannot hold, so the case fails if integers ever pass through
  // floating point.
  EXPECT_EQ(DecodeCell(20, "9007199254740993"), db::Value(std::int64_t{9007199254740993}));
  EXPECT_EQ(DecodeCell(23, "-4"), db::Value(std::int64_t{-4}));
  EXPECT_EQ(DecodeCell(1700, "150000.50"), db::Value(150000.5));  // DECIMAL without scale
  EXPECT_EQ(DecodeCell(701, "0.1"), db::Value(0.1));
  EXPECT_EQ(DecodeCell(16, "t"), db::Value(std::int64_t{1}));
  EXPECT_EQ(DecodeCell(1184, "2025-01-01 07:00:00+07"),
            db::Value(FromCivilUTC(2025, 1, 1, 0, 0, 0)));
  // Text that does not parse as a timestamp stays in the cell as a string instead of becoming an
  // error.
  EXPECT_EQ(DecodeCell(1184, "infinity"), db::Value(std::string("infinity")));
  EXPECT_EQ(DecodeCell(25, "42"), db::Value(std::string("42")));
  EXPECT_EQ(DecodeCell(1043, "plain"), db::Value(std::string("plain")));
}

TEST(DbMysqlBindingTest, TcpSessionsWriteAndReadUtcWallClock) {
  // 2025-01-01 07:00:00 at +07:00 is stored as 2025-01-01 00:00:00.
  const common::Time t = FromCivilUTC(2025, 1, 1, 0, 0, 0, 123'456'789);
  const MYSQL_TIME m = db::mysql::ToMysqlTime(t, db::mysql::TimeMode::kUtc);
  EXPECT_EQ(m.year, 2025u);
  EXPECT_EQ(m.month, 1u);
  EXPECT_EQ(m.day, 1u);
  EXPECT_EQ(m.hour, 0u);
  EXPECT_EQ(m.minute, 0u);
  // second_part holds microseconds, so the last three nanosecond digits are lost and the value
  // reads back as 123'456'000 ns.
  EXPECT_EQ(m.second_part, 123'456u);
  EXPECT_EQ(m.time_type, MYSQL_TIMESTAMP_DATETIME);
  EXPECT_EQ(db::mysql::FromMysqlTime(m, db::mysql::TimeMode::kUtc),
            FromCivilUTC(2025, 1, 1, 0, 0, 0, 123'456'000));
}

TEST(DbMysqlBindingTest, SocketSessionsUseTheHostsLocalWallClock) {
  const common::Time t = FromCivilUTC(2025, 7, 1, 12, 0, 0);
  const MYSQL_TIME m = db::mysql::ToMysqlTime(t, db::mysql::TimeMode::kLocal);
  // The expected fields are computed from the host's own zone, so the test holds wherever it runs.
  const common::CivilTime local = common::ToCivil(t, common::LocalZone());
  EXPECT_EQ(static_cast<int>(m.hour), local.hour);
  EXPECT_EQ(static_cast<int>(m.day), local.day);
  EXPECT_EQ(db::mysql::FromMysqlTime(m, db::mysql::TimeMode::kLocal), t);
}

TEST(DbMysqlBindingTest, ZeroDateReadsAsTheZeroTime) {
  MYSQL_TIME zero{};
  EXPECT_TRUE(db::mysql::FromMysqlTime(zero, db::mysql::TimeMode::kUtc).IsZero());
}

TEST(DbStatementLogTest, LineShowsOutcomeTimingRowsAndSqlButNoValues) {
  using std::chrono::milliseconds;
  const common::Error not_found = common::Error::NotFound();
  EXPECT_EQ(db::FormatStatementLine(milliseconds(2), 1, "SELECT 1", nullptr),
            "[2.000ms] [rows:1] SELECT 1");
  // A failed statement's message leads the line, and the placeholder stays a ? so that no bound
  // value reaches the log.
  EXPECT_EQ(db::FormatStatementLine(milliseconds(1), 0, "SELECT a FROM t WHERE b = ?", &not_found),
            "record not found [1.000ms] [rows:0] SELECT a FROM t WHERE b = ?");
  EXPECT_EQ(db::FormatStatementLine(milliseconds(250), 3, "UPDATE t SET a = ?", nullptr),
            "SLOW SQL >= 200ms [250.000ms] [rows:3] UPDATE t SET a = ?");
}

}  // namespace
