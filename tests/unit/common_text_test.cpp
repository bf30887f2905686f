#include <gtest/gtest.h>

#include <string>

#include "common/text.h"

namespace {

TEST(CommonTextTest, Utf8SequenceLengthAcceptsOnlyValidMultiByteSequences) {
  const struct {
    std::string in;
    std::size_t want;
  } cases[] = {
      {"a", 0},                 // ASCII is not a multi-byte sequence
      {"\xC3\xA9x", 2},         // é
      {"\xE2\x82\xAC", 3},      // €
      {"\xF0\x9F\x98\x80", 4},  // U+1F600
      {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF, the last code point
      {"\xC0\xAF", 0},          // overlong '/'
      {"\xE0\x80\xAF", 0},      // overlong, three bytes
      {"\xF0\x80\x80\xAF", 0},  // overlong, four bytes
      {"\xED\xA0\x80", 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0},  // past U+10FFFF
      {"\xE2\x82", 0},          // truncated
      {"\x80", 0},              // a lone continuation byte
      {"\xC3(", 0},             // a lead byte without its continuation
  };
  for (const auto& c : cases) EXPECT_EQ(common::Utf8SequenceLength(c.in), c.want) << c.in;
}

TEST(CommonTextTest, QuoteEscapesWhatCouldForgeALineAndKeepsValidText) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
      {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {std::string("nul\0bell\x07", 9), "\"nul\\x00bell\\x07\""},
      {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
      {"bad \xC3( \xFF \x7F", "\"bad \\xc3( \\xff \\x7f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(common::Quote(c.in), c.want) << c.in;
}

TEST(CommonTextTest, TrimRemovesOnlyTheGivenSpaceAtTheEnds) {
  const struct {
    std::string_view in, space, want, want_left;
  } cases[] = {
      {" \t a b \r\n", common::kAsciiSpace, "a b", "a b \r\n"},
      {" \t a b \r\n", common::kHttpSpace, "a b \r\n", "a b \r\n"},
      {"\v\f", common::kAsciiSpace, "", ""},
      {"", common::kAsciiSpace, "", ""},
      {"x", common::kHttpSpace, "x", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::Trim(c.in, c.space), c.want) << c.in;
    EXPECT_EQ(common::TrimLeft(c.in, c.space), c.want_left) << c.in;
    EXPECT_EQ(common::TrimRight(common::TrimLeft(c.in, c.space), c.space), c.want) << c.in;
  }
}

// Unicode white space goes at either end, nothing inside, and bytes that
// are not UTF-8 stop it.
TEST(CommonTextTest, TrimSpaceRemovesUnicodeWhiteSpaceAtTheEnds) {
  const struct {
    std::string_view in, want;
  } cases[] = {
      {"/app.js\t", "/app.js"},
      {"/app.js \r\n\v\f", "/app.js"},
      {"\t /a b\n ", "/a b"},
      {"/app.js\xC2\xA0", "/app.js"},                          // U+00A0
      {"\xC2\x85/app.js\xE3\x80\x80", "/app.js"},              // U+0085, U+3000
      {"/x\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xAF", "/x"},          // U+200A, U+2028, U+202F
      {"/x\xE2\x80\x8B", "/x\xE2\x80\x8B"},                     // U+200B is not white space
      {"/x\xA0", "/x\xA0"},                                   // a lone continuation byte
      {"/x\xC2", "/x\xC2"},                                   // a cut sequence
      {std::string_view("/x\0", 3), std::string_view("/x\0", 3)},  // NUL is not white space
      {" \t\xC2\xA0", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::TrimSpace(c.in), c.want) << common::Quote(c.in);
  }
  EXPECT_TRUE(common::IsUnicodeSpace(0x1680));
  EXPECT_FALSE(common::IsUnicodeSpace(0x180E));  // no longer white space since Unicode 6.3
  EXPECT_FALSE(common::IsUnicodeSpace(0xFEFF));
}

TEST(CommonTextTest, DecodeUtf8GivesTheCodePointAndItsLength) {
  const struct {
    std::string in;
    char32_t value;
    std::size_t length;
  } cases[] = {
      {"A", U'A', 1}, {"\xC3\xA9x", U'\u00E9', 2}, {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"", 0, 0},     {"\xC0\xAF", 0, 0},          {"\xE2\x82", 0, 0},
  };
  for (const auto& c : cases) {
    const common::CodePoint cp = common::DecodeUtf8(c.in);
    EXPECT_EQ(cp.length, c.length) << c.in;
    if (cp.length == 0) continue;
    EXPECT_EQ(cp.value, c.value) << c.in;
    std::string again;
    common::AppendUtf8(again, cp.value);
    EXPECT_EQ(again, c.in.substr(0, cp.length));
  }
}

TEST(CommonTextTest, CaseMapsEachCharacterByItsSimpleMapping) {
  EXPECT_EQ(common::ToUpper("dj khaled"), "DJ KHALED");
  EXPECT_EQ(common::ToUpper("straße"), "STRAßE");  // no one-character upper form
  EXPECT_EQ(common::ToUpper("éàç ǆ"), "ÉÀÇ Ǆ");
  EXPECT_EQ(common::ToLower("ÉÀÇ ASC Ǆ"), "éàç asc ǆ");
  // A byte outside valid UTF-8 becomes U+FFFD, as the databases would not store it either.
  EXPECT_EQ(common::ToUpper("a\xff"
                            "b"),
            "A\xEF\xBF\xBD"
            "B");
  EXPECT_EQ(common::ToLower("A\xC3("), "a\xEF\xBF\xBD(");
}

TEST(CommonTextTest, AsciiCaseFoldsLettersOnly) {
  EXPECT_EQ(common::AsciiLower("Content-TYPE: ÄB 1Z"), "content-type: Äb 1z");
  EXPECT_TRUE(common::AsciiEqualsNoCase("Infinity", "iNFINITY"));
  EXPECT_FALSE(common::AsciiEqualsNoCase("Ä", "ä"));
  EXPECT_FALSE(common::AsciiEqualsNoCase("nan", "nana"));
  EXPECT_TRUE(common::AsciiStartsWithNoCase("HTTPS://x", "https://"));
  EXPECT_FALSE(common::AsciiStartsWithNoCase("http", "https://"));
}

}  // namespace
