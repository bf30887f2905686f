/*
 * Checks how query strings and URL paths are decoded, and how the parsed pairs are looked up.
 * Parsing reports an error beside the pairs it could read, while PathUnescape returns nothing at
 * all on a bad escape.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "http/values.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(ParseQueryTest, DecodesPairsInOrder) {
  struct Case {
    std::string in;
    Pairs want;
    std::string error;
  };
  // A bad piece between ampersands is dropped and the rest kept: a=1;b=2&c=3 loses both a and b
  // but yields c. Empty pieces are skipped, and the first equals sign splits name from value.
  const std::vector<Case> cases = {
      {"", {}, ""},
      {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}, ""},
      {"q=hello+world&e=%41%2b%2F", {{"q", "hello world"}, {"e", "A+/"}}, ""},
      {"flag&empty=&=v", {{"flag", ""}, {"empty", ""}, {"", "v"}}, ""},
      {"&&a=1&", {{"a", "1"}}, ""},
      {"a=1=2", {{"a", "1=2"}}, ""},
      {"bad=%zz&ok=1", {{"ok", "1"}}, "invalid URL escape \"%zz\""},
      {"k%=1&ok=2", {{"ok", "2"}}, "invalid URL escape \"%\""},
      {"trail=%4", {}, "invalid URL escape \"%4\""},
      {"a=1;b=2&c=3", {{"c", "3"}}, "invalid semicolon separator in query"},
      {"%E2%82%AC=%e2%82%ac", {{"€", "€"}}, ""},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto values = http::ParseQuery(c.in, error);
    EXPECT_EQ(values.pairs(), c.want) << c.in;
    EXPECT_EQ(error, c.error) << c.in;
  }
}

TEST(ValuesTest, FirstLastHasAndFind) {
  const auto v = http::ParseQuery("a=1&b=&a=2");
  EXPECT_EQ(v.First("a"), "1");
  EXPECT_EQ(v.Last("a"), "2");
  EXPECT_TRUE(v.Has("b"));
  // Find tells an empty value from a missing key; First gives an empty string for both.
  EXPECT_EQ(v.Find("b"), std::optional<std::string_view>(""));
  EXPECT_FALSE(v.Has("c"));
  EXPECT_EQ(v.First("c"), "");
  EXPECT_FALSE(v.Find("A").has_value());  // keys are case-sensitive
}

// A plus sign means a space in a query but stays itself in a path.
TEST(PathUnescapeTest, KeepsPlusAndRejectsBadEscapes) {
  EXPECT_EQ(http::PathUnescape("/a+b/%20c"), "/a+b/ c");
  EXPECT_EQ(http::PathUnescape("/x%2Fy"), "/x/y");
  EXPECT_FALSE(http::PathUnescape("/a%2").has_value());
  EXPECT_FALSE(http::PathUnescape("/a%g0").has_value());
}

}  // namespace
