/*
 * Checks how a row of a query result turns its stored cells into numbers, text and times, what a
 * null cell gives, and what error text a failed conversion carries. Most tests build one row
 * through MakeRow and read it column by column; the tests about several rows or none of the
 * columns fill a RowBlock themselves and let ResultOf cut it into rows. Plain accessors return a
 * value or an error, while the tolerant ones turn the same failures into zero, empty or no value.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "db/db.h"

namespace {

// names[i] belongs to cells[i], so both vectors should have the same length. The closing 0 selects
// the block's only row.
db::Row MakeRow(std::vector<db::Value> cells, std::vector<std::string> names) {
  return db::Row(std::make_shared<const db::RowBlock>(db::RowBlock{
                     .columns = std::move(names), .cells = std::move(cells), .rows = 1}),
                 0);
}

TEST(DbRowTest, NullFailsLikeAScanErrorNamingTheColumn) {
  const db::Row row = MakeRow({nullptr, nullptr}, {"te_id", "te_update"});
  EXPECT_EQ(row.Text(1).error().message,
            R"(sql: Scan error on column index 1, name "te_update": converting NULL to string )"
            "is unsupported");
  EXPECT_EQ(row.Int(0).error().message,
            R"(sql: Scan error on column index 0, name "te_id": converting NULL to int64 is )"
            "unsupported");
  EXPECT_NE(row.Uint(0).error().message.find("converting NULL to uint64"), std::string::npos);
  EXPECT_NE(row.Double(0).error().message.find("converting NULL to float64"), std::string::npos);
  EXPECT_NE(row.Time(1).error().message.find("storing driver.Value type <nil> into type "
                                             "*time.Time"),
            std::string::npos);
  // The tolerant forms give the zero values.
  EXPECT_EQ(row.IntOr0(0), 0);
  EXPECT_EQ(row.TextOrEmpty(1), "");
  EXPECT_FALSE(row.OptInt(0).has_value());
  EXPECT_FALSE(row.OptTime(1).has_value());
}

TEST(DbRowTest, ConvertsBetweenNumbersAndText) {
  const db::Row row = MakeRow({std::string("42"), 3.0, 3.5, std::int64_t{-1}, std::uint64_t{7},
                               15000.0, std::string("12.25"), std::string("x1")},
                              {"a", "b", "c", "d", "e", "f", "g", "h"});
  EXPECT_EQ(*row.Int(0), 42);
  // The double 3.0 reads as an integer because it has no fraction; 3.5 in the next column is
  // refused instead of being rounded.
  EXPECT_EQ(*row.Int(1), 3);
  EXPECT_EQ(row.Int(2).error().message,
            R"(sql: Scan error on column index 2, name "c": converting driver.Value type )"
            R"(float64 ("3.5") to a int64: invalid syntax)");
  // Reading -1 as unsigned is reported as bad syntax, not as a range error.
  EXPECT_NE(row.Uint(3).error().message.find("to a uint64: invalid syntax"), std::string::npos);
  EXPECT_EQ(*row.Uint(4), 7u);
  EXPECT_EQ(*row.Int(4), 7);
  EXPECT_EQ(*row.Text(5), "15000");
  EXPECT_EQ(*row.Text(3), "-1");
  EXPECT_DOUBLE_EQ(*row.Double(6), 12.25);
  EXPECT_DOUBLE_EQ(*row.Double(3), -1.0);
  EXPECT_FALSE(row.Double(7).ok());
  EXPECT_FALSE(row.Int(7).ok());
  EXPECT_EQ(row.IntOr0(7), 0);
}

TEST(DbRowTest, IntegerRangeIsChecked) {
  const db::Row row = MakeRow({std::uint64_t{std::numeric_limits<std::uint64_t>::max()},
                               std::string("99999999999999999999")},
                              {"a", "b"});
  // 2^64 - 1 is too large for Int but is exactly the largest value Uint can return.
  EXPECT_NE(row.Int(0).error().message.find("value out of range"), std::string::npos);
  EXPECT_NE(row.Int(1).error().message.find("value out of range"), std::string::npos);
  EXPECT_EQ(*row.Uint(0), std::numeric_limits<std::uint64_t>::max());
}

TEST(DbRowTest, DateTimesReadAsInstantsAndAsRfc3339Text) {
  const common::Time t = common::FromCivilUTC(2025, 1, 1, 0, 0, 0, 250'000'000);
  const db::Row row = MakeRow({t, std::string("2025-01-01")}, {"jam", "s"});
  EXPECT_EQ(*row.Time(0), t);
  // 250,000,000 ns is a quarter of a second, written as .25 without trailing zeros.
  EXPECT_EQ(*row.Text(0), "2025-01-01T00:00:00.25Z");
  EXPECT_EQ(row.OptTime(0), t);
  // Text that looks like a date is not parsed into a time.
  EXPECT_FALSE(row.Time(1).ok());
  EXPECT_FALSE(row.Int(0).ok());
}

TEST(DbRowTest, RowsReadTheirOwnSliceOfTheResultAndOutliveIt) {
  db::Row kept = MakeRow({}, {});
  {
    const db::ResultSet rs = db::ResultOf(std::make_shared<const db::RowBlock>(
        db::RowBlock{.columns = {"id", "name"},
                     .cells = {std::int64_t{1}, nullptr, std::int64_t{2}, std::string("x")},
                     .rows = 2}));
    // Cells lie row after row: with two columns, row 1 starts at cell 2 and holds 2 and "x".
    ASSERT_EQ(rs.rows.size(), 2u);
    EXPECT_EQ(rs.columns, (std::vector<std::string>{"id", "name"}));
    EXPECT_EQ(*rs.rows[0].Int(0), 1);
    EXPECT_TRUE(rs.rows[0].IsNull(1));
    // The copy outlives rs, so it must keep the shared block alive by itself for the reads after
    // this scope.
    kept = rs.rows[1];
  }
  EXPECT_EQ(*kept.Int(0), 2);
  EXPECT_EQ(*kept.Text(1), "x");
  EXPECT_NE(kept.Int(1).error().message.find(R"(name "name")"), std::string::npos);
}

TEST(DbRowTest, AResultWithoutColumnsKeepsItsRowCount) {
  const db::ResultSet rs = db::ResultOf(
      std::make_shared<const db::RowBlock>(db::RowBlock{.columns = {}, .cells = {}, .rows = 3}));
  // Without columns there are no cells to count, so the number of rows can only come from the
  // block's own rows field.
  ASSERT_EQ(rs.rows.size(), 3u);
  EXPECT_EQ(rs.rows[2].size(), 0u);
}

TEST(DbRowTest, ColumnIndexOutOfRangeIsAnError) {
  const db::Row row = MakeRow({std::int64_t{1}}, {"a"});
  EXPECT_FALSE(row.Int(1).ok());
  EXPECT_FALSE(row.Text(5).ok());
}

}  // namespace
