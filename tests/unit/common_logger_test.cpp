#include <gtest/gtest.h>

#include <regex>

#include "common/logger.h"

namespace {

TEST(LoggerTest, LinesCarryTheLocalDateAndTime) {
  const std::regex want("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} migrate: ok\n");
  EXPECT_TRUE(std::regex_match(common::FormatLogLine("migrate: ok"), want));
  // A line that already ends in a line feed gets no second one.
  EXPECT_TRUE(common::FormatLogLine("done\n").ends_with(" done\n"));
}

TEST(LoggerDeathTest, FatalLogsThenExitsWithStatusOne) {
  EXPECT_EXIT(common::LogFatal("cannot connect"), ::testing::ExitedWithCode(1),
              "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} cannot connect");
}

}  // namespace
