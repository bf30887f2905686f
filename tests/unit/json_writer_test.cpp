/*
 * Pins the exact text the JSON writer produces, from single strings and numbers up to nested
 * documents, records and times. Lower-level tests call the append functions or drive a Writer step
 * by step; the others go through json::Encode, which returns an empty optional when a value has no
 * JSON form. The time tests change the process-wide zone in common::Loc, so they share a fixture
 * that restores it.
 */
#include <date/tz.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/settings.h"
#include "json/writer.h"

namespace {

std::string Quoted(std::string_view s) {
  std::string out;
  json::AppendQuoted(out, s);
  return out;
}

TEST(JsonStringTest, EscapesLikeGoWithHtmlEscaping) {
  using namespace std::string_literals;
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"plain", R"("plain")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {"\b\f\x01\x1f"s, R"("\u0008\u000c\u0001\u001f")"},
      {"nul\0"s, R"("nul\u0000")"},
      {"<a href=x&y>", R"("\u003ca href=x\u0026y\u003e")"},
      {"del\x7f/'", "\"del\x7f/'\""},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"é € 😀 \uFFFD", "\"é € 😀 \uFFFD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quoted(c.in), c.want) << c.in;
}

TEST(JsonStringTest, EachInvalidUtf8ByteBecomesReplacement) {
  struct Case {
    std::string in, want;
  };
  // Replacement goes byte by byte, not once per broken sequence: the two bytes of a cut-off euro
  // sign give two marks, and the bracket after them survives.
  const std::vector<Case> cases = {
      {"\xff", R"("\ufffd")"},
      {"a\x80z", R"("a\ufffdz")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},  // truncated euro sign
      {"\xe2\x82(", R"("\ufffd\ufffd(")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},            // overlong, three bytes
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate U+D800
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
      {"\xf0\x9f\x98", R"("\ufffd\ufffd\ufffd")"},            // truncated emoji
      {"\xed\x9f\xbf", "\"\xed\x9f\xbf\""},                   // U+D7FF is fine
      {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},           // U+10FFFF is fine
  };
  for (const auto& c : cases) EXPECT_EQ(Quoted(c.in), c.want);
}

TEST(JsonNumberTest, DoublesUseShortestFormAndGoExponents) {
  struct Case {
    double in;
    std::string want;
  };
  // Plain decimals run from 1e-6 up to, but not including, 1e21; outside that an exponent is used,
  // without zero padding, as in 1e-7. Negative zero keeps its sign.
  const std::vector<Case> cases = {
      {12.5, "12.5"},
      {100, "100"},
      {0.25, "0.25"},
      {0.1, "0.1"},
      {0, "0"},
      {-0.0, "-0"},
      {-3.75, "-3.75"},
      {123456789.123, "123456789.123"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1.5e300, "-1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_TRUE(json::AppendDouble(out, c.in));
    EXPECT_EQ(out, c.want);
  }
}

TEST(JsonNumberTest, NanAndInfinityFailTheDocument) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    json::Writer w;
    w.BeginArray();
    w.Double(bad);
    w.EndArray();
    // The failure outlasts EndArray, so checking once at the end of a document is enough.
    EXPECT_TRUE(w.failed());
    EXPECT_EQ(json::Encode(std::vector<double>{1, bad}), std::nullopt);
  }
}

TEST(JsonWriterTest, NestedValuesAreCompactWithCommas) {
  json::Writer w;
  w.BeginObject();
  w.Key("a");
  w.BeginArray();
  // The extreme integers would lose digits if they passed through a double.
  w.Int(std::numeric_limits<std::int64_t>::min());
  w.BeginObject();
  w.Key("b");
  w.Null();
  w.Key("c");
  w.Bool(true);
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.Uint(std::numeric_limits<std::uint64_t>::max());
  w.EndArray();
  w.Key("raw");
  // Raw text is copied as it stands, but the writer still places the commas around it.
  w.Raw(R"({"x":1})");
  w.Key("k");
  w.String("");
  w.EndObject();
  EXPECT_FALSE(w.failed());
  EXPECT_EQ(w.str(), R"({"a":[-9223372036854775808,{"b":null,"c":true},[],18446744073709551615],)"
                     R"("raw":{"x":1},"k":""})");
}

TEST(JsonWriterTest, OptionalsListsAndRecords) {
  // A type local to the test can be encoded through its WriteJson member, also inside a vector. A
  // missing optional becomes null, while an empty list stays [].
  struct Rec {
    std::optional<std::string> name;
    std::vector<int> ids;
    void WriteJson(json::Writer& w) const {
      w.BeginObject();
      json::Field(w, "name", name);
      json::Field(w, "ids", ids);
      w.EndObject();
    }
  };
  EXPECT_EQ(json::Encode(std::vector<Rec>{{std::nullopt, {}}, {"x", {1, 2}}}),
            R"([{"name":null,"ids":[]},{"name":"x","ids":[1,2]}])");
  EXPECT_EQ(json::Encode(std::optional<std::vector<Rec>>{}), "null");
  EXPECT_EQ(json::Encode(json::kEmptyList), "[]");
  EXPECT_EQ(json::Encode(nullptr), "null");
}

class JsonTimeTest : public ::testing::Test {
 protected:
  void TearDown() override { common::Loc = saved_; }
  // Taken when the fixture is constructed, before a test body changes the zone.
  const date::time_zone* saved_ = common::Loc;
};

TEST_F(JsonTimeTest, TimesAreWrittenInTheConfiguredZone) {
  // This is midnight UTC on 8 July 2024 plus 250 million nanoseconds, written as .25 without
  // trailing zeros. No zone means UTC; Jakarta is seven hours ahead, hence 07:00.
  const common::Time t = common::Time::FromUnix(1720396800, 250'000'000);
  common::Loc = nullptr;
  EXPECT_EQ(json::Encode(t), R"("2024-07-08T00:00:00.25Z")");
  common::Loc = date::locate_zone("Asia/Jakarta");
  EXPECT_EQ(json::Encode(t), R"("2024-07-08T07:00:00.25+07:00")");
  // The zero time is the unset value: it stays in UTC, whatever the zone.
  EXPECT_EQ(json::Encode(common::Time::Zero()), R"("0001-01-01T00:00:00Z")");
  EXPECT_EQ(json::Encode(std::optional<common::Time>{}), "null");
}

TEST_F(JsonTimeTest, YearsPast9999CannotBeEncoded) {
  // With UTC the year stays 10000; a zone behind UTC would move this instant back into 9999.
  common::Loc = nullptr;
  EXPECT_EQ(json::Encode(common::FromCivilUTC(10000, 1, 1, 0, 0, 0)), std::nullopt);
}

}  // namespace
