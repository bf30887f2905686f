/*
 * Checks how login identifiers are turned into phone numbers and that generated UUIDs have the
 * version 4 text form.
 */
#include <gtest/gtest.h>

#include "common/uuid.h"
#include "model/auth.h"

namespace {

TEST(PhoneIdentifier, RewritesOnlyWholeIntegers) {
  // A leading 0 becomes +62 and a leading 62 gains a plus, but only when the whole text is an
  // integer that fits 64 bits; other text comes back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"0812", "+62812"},
      {"62812", "+62812"},
      {"+62812", "+62812"},
      {"812", "812"},
      {"62", "+62"},
      {"6", "6"},
      {"0", "+62"},
      {"-0812", "-0812"},
      {"08a12", "08a12"},
      {"user@mail", "user@mail"},
      {"", ""},
      {"0812345678901234567890", "0812345678901234567890"},  // beyond 64 bits
      {"09223372036854775807", "+629223372036854775807"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(model::PhoneIdentifier(in), want) << in;
}

TEST(NewUUIDv4, CanonicalVersion4Text) {
  const auto a = common::NewUUIDv4();
  const auto b = common::NewUUIDv4();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  ASSERT_EQ(a->size(), 36u);
  for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ((*a)[i], '-');
  // Position 14 holds the version. Position 19 holds the variant, whose top bits 10 leave only 8,
  // 9, a or b.
  EXPECT_EQ((*a)[14], '4');
  EXPECT_NE(std::string("89ab").find((*a)[19]), std::string::npos);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef-"), std::string::npos);
}

}  // namespace
