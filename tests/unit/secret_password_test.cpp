#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "secret/password.h"
#include "strict_tests.h"

namespace {

using secret::HashPassword;
using secret::VerifyPassword;

TEST(PasswordTest, HashesWithCost10AndFreshSalt) {
  auto first = HashPassword("rahasia");
  auto second = HashPassword("rahasia");
  ASSERT_TRUE(first.ok()) << first.error().message;
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first->size(), 60u);
  EXPECT_EQ(first->substr(0, 7), "$2a$10$");
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(VerifyPassword(*first, "rahasia").ok());
  EXPECT_TRUE(VerifyPassword(*second, "rahasia").ok());
  EXPECT_EQ(VerifyPassword(*first, "rahasia ").error().message, "password is incorrect");
}

TEST(PasswordTest, RefusesWhatBcryptCannotHashWhole) {
  EXPECT_TRUE(HashPassword(std::string(72, 'p')).ok());
  auto too_long = HashPassword(std::string(73, 'p'));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().message,
            "could not hash password bcrypt: password length exceeds 72 bytes");
  auto with_nul = HashPassword(std::string("ab\0cd", 5));
  ASSERT_FALSE(with_nul.ok());
  EXPECT_EQ(with_nul.error().message,
            "could not hash password bcrypt: password contains a NUL byte");
}

// Hashes made by python3-bcrypt.
TEST(PasswordTest, VerifiesHashesOfOtherBcryptImplementations) {
  struct Case {
    std::string hash;
    std::string password;
  };
  const std::string x72(72, 'x');
  const std::vector<Case> cases = {
      {"$2a$04$uD78p70p8t35pj7CEO4a5OPc/3HEILBkS1jKh6k8FF9t.uvr/Wd6G", "hunter2"},
      {"$2b$04$4xqL9neMqtPP2eeBXufDtORaWRShNf3oONaJNvhbIM04o.dPv/isy", "hunter2"},
      {"$2y$04$uD78p70p8t35pj7CEO4a5OPc/3HEILBkS1jKh6k8FF9t.uvr/Wd6G", "hunter2"},
      {"$2a$12$04anTDEKNG6w/9bdIGgL3uCQ9maZ4V/IhZpBDw2LhqjL8yJup7lYO", "correct horse"},
      // 8-bit bytes where some bcrypt builds compute $2a$ differently from $2b$.
      {"$2a$04$btftbb8.wmER2cpA5RaZWe9jfCqk9J71vRobkhEWm6jce2PlFxyYC", "\xff\xff\xa3"},
      {"$2b$04$jZN2peybWJUJOc2K5ga8K.97oXr09ssE0gDfa45eQTDsgnOCI4kQ.", x72},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hash);
    auto status = VerifyPassword(c.hash, c.password);
    EXPECT_TRUE(status.ok()) << status.error().message;
    auto wrong = VerifyPassword(c.hash, c.password.substr(1));
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().message, "password is incorrect");
  }
  EXPECT_FALSE(VerifyPassword(cases[0].hash, std::string("hunter2\0x", 9)).ok());
}

// bcrypt reads only 72 bytes, so x72 + "tail" would match x72's hash; HashPassword never
// stores a longer password, so a longer one is wrong at once. A cost-31 hash would take days
// to compute: the answer coming back proves that nothing was hashed.
TEST(PasswordTest, PasswordsPast72BytesAreWrongWithoutHashing) {
  const std::string x72(72, 'x');
  const std::string hash = "$2b$04$jZN2peybWJUJOc2K5ga8K.97oXr09ssE0gDfa45eQTDsgnOCI4kQ.";
  ASSERT_TRUE(VerifyPassword(hash, x72).ok());
  for (const std::string& longer : {x72 + "tail", x72 + "x", std::string(4096, 'x')}) {
    auto status = VerifyPassword(hash, longer);
    ASSERT_FALSE(status.ok()) << longer.size();
    EXPECT_EQ(status.error().message, "password is incorrect");
    EXPECT_TRUE(secret::IsMismatch(status.error()));
  }
  const std::string costly = "$2b$31$jZN2peybWJUJOc2K5ga8K.97oXr09ssE0gDfa45eQTDsgnOCI4kQ.";
  EXPECT_EQ(VerifyPassword(costly, x72 + "y").error().message, "password is incorrect");
  // An unusable stored hash is still reported as such.
  EXPECT_EQ(VerifyPassword("plain", x72 + "y").error().message,
            "could not verify password: crypto/bcrypt: hashedSecret too short to be a bcrypted "
            "password");
}

TEST(PasswordTest, ExplainsUnusableHashes) {
  const std::string tail = "uD78p70p8t35pj7CEO4a5OPc/3HEILBkS1jKh6k8FF9t.uvr/Wd6G";
  struct Case {
    std::string hash;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", "crypto/bcrypt: hashedSecret too short to be a bcrypted password"},
      {"$2a$04$" + tail.substr(2),
       "crypto/bcrypt: hashedSecret too short to be a bcrypted password"},
      {"x2a$04$" + tail,
       "crypto/bcrypt: bcrypt hashes must start with '$', but hashedSecret started with 'x'"},
      {"$3a$04$" + tail,
       "crypto/bcrypt: bcrypt algorithm version '3' requested is newer than current version '2'"},
      {"$2a$99$" + tail, "crypto/bcrypt: cost 99 is outside allowed range (4,31)"},
      {"$2a$03$" + tail, "crypto/bcrypt: cost 3 is outside allowed range (4,31)"},
      {"$2a$1x$" + tail, R"(strconv.Atoi: parsing "1x": invalid syntax)"},
      {"$2a$04$!" + tail.substr(1), "crypto/bcrypt: illegal base64 data in salt at byte 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hash);
    auto status = VerifyPassword(c.hash, "hunter2");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "could not verify password: " + c.want);
  }
}

// Our hashes must keep working for any other bcrypt reader of the same column.
TEST(PasswordTest, PythonBcryptAcceptsOurHash) {
  const std::string python = "/usr/bin/python3";
  if (std::system((python + " -c 'import bcrypt' 2>/dev/null").c_str()) != 0) {
    SKIP_OR_FAIL_UNDER_TEST_COMMAND("python3-bcrypt is not installed");
  }
  auto hash = HashPassword("kata sandi");
  ASSERT_TRUE(hash.ok());
  auto check = [&](const std::string& password) {
    // The hash holds only [$./A-Za-z0-9], safe inside single quotes.
    std::string cmd = python +
                      " -c 'import bcrypt,sys; "
                      "sys.exit(0 if bcrypt.checkpw(sys.argv[1].encode(), sys.argv[2].encode()) "
                      "else 3)' '" +
                      password + "' '" + *hash + "'";
    return std::system(cmd.c_str());
  };
  EXPECT_EQ(check("kata sandi"), 0);
  EXPECT_NE(check("kata sandI"), 0);
}

}  // namespace
