/*
 * Checks how session tokens are issued, found in a request, verified and read back. CreateToken
 * signs the claims, ExtractToken picks the token from the query or the Authorization header,
 * VerifyToken judges form, signature and times, and ExtractTokenAuth goes on to read the session
 * and user ids. Secret and lifetime are process-wide settings, which the fixture sets before each
 * test. Most calls are handed kNow as the current time, so limits can be tested to the second.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/encoding.h"
#include "common/settings.h"
#include "helpers/jwt.h"
#include "helpers/sign_in.h"
#include "helpers/tokens.h"
#include "setting_overrides.h"

namespace {

// The time claims in the cases below are written around this value, so changing it means changing
// them too.
constexpr std::int64_t kNow = 1700000000;
constexpr char kUuid[] = "2f1c7a52-3b9e-4c1d-8e6f-0a9b8c7d6e5f";

// Made with PyJWT under the key "secret": claims
// {"auth_uuid":"0b6f4c4e-8a1d-4d8e-9f3a-2c1e5b7a9d10","user_id":7,"exp":4102444800}.
constexpr char kPyJwtHS384[] =
    "eyJhbGciOiJIUzM4NCIsInR5cCI6IkpXVCJ9."
    "eyJhdXRoX3V1aWQiOiIwYjZmNGM0ZS04YTFkLTRkOGUtOWYzYS0yYzFlNWI3YTlkMTAiLCJ1c2VyX2lkIjo3LCJleHAi"
    "OjQxMDI0NDQ4MDB9.CWzVs0O1n67lynws5Vbu_Yotn7OlykXJfNjB8MMF1BBc3fDK8Zb_BtFkTG9xAeUK";
constexpr char kPyJwtHS512[] =
    "eyJhbGciOiJIUzUxMiIsInR5cCI6IkpXVCJ9."
    "eyJhdXRoX3V1aWQiOiIwYjZmNGM0ZS04YTFkLTRkOGUtOWYzYS0yYzFlNWI3YTlkMTAiLCJ1c2VyX2lkIjo3LCJleHAi"
    "OjQxMDI0NDQ4MDB9.CIKrxnf1Nlqearaf5kjUgLWBRhFB9e9d-FlqL5fftTS3WKnXk1cAPNXko7lAAs6VkqUL_"
    "facOUsZqMGyDt8fVA";
// The last segment is empty but its dot is there, so the token still has three parts and is
// refused for its method, not for its form.
constexpr char kPyJwtNone[] =
    "eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0.eyJhdXRoX3V1aWQiOiJ1IiwidXNlcl9pZCI6N30.";

http::Request MakeRequest(std::string target, std::optional<std::string> authorization = {}) {
  http::Request req{http::bhttp::verb::post, target, 11};
  // Without a value the header is left out altogether, which is a different case from a header
  // with an empty value.
  if (authorization) req.set(http::bhttp::field::authorization, *authorization);
  return req;
}

http::Request Bearer(const std::string& token) { return MakeRequest("/x", "Bearer " + token); }

// Signs the text as it stands, so a test can sign claims that CreateToken would not write, such as
// a number too large for a double.
std::string Signed(std::string_view claims_json, std::string_view key = "secret") {
  return helpers::SignHS256(claims_json, key).value();
}

// A token with any header, signed correctly under "secret" when the header names HS256.
std::string WithHeader(std::string_view header_json, std::string_view claims_json) {
  // The signature is made over the header that SignHS256 writes, and only the first segment is
  // exchanged afterwards. It therefore still matches only if header_json is that same text byte
  // for byte; {"alg":"HS256"} without "typ" already breaks it.
  std::string token = Signed(claims_json);
  return common::Base64UrlEncode(header_json) + token.substr(token.find('.'));
}

class TokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.Set(common::Jwtsecret, "secret");
    settings_.Set(common::Jwttimetolive, "3600");
  }

  SettingOverrides settings_;
};

TEST_F(TokenTest, IssuesTheExactCompactForm) {
  // With the lifetime of 3600 from SetUp the token expires at 1700003600. The whole string is
  // compared, so a change in key order or spacing also fails here.
  auto token = helpers::CreateToken({kUuid, 42, {}}, kNow);
  ASSERT_TRUE(token.ok()) << token.error().message;
  // Header and claims compact with keys ascending; computed independently with Python's hmac.
  EXPECT_EQ(*token,
            "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
            "eyJhdXRoX3V1aWQiOiIyZjFjN2E1Mi0zYjllLTRjMWQtOGU2Zi0wYTliOGM3ZDZlNWYiLCJhdXRob3JpemVk"
            "Ijp0cnVlLCJleHAiOjE3MDAwMDM2MDAsInVzZXJfaWQiOjQyfQ."
            "tynxvXX8ARuCciB6TMuOJa6xn91qrv0ALwTdsVfF5VQ");

  auto back = helpers::ExtractTokenAuth(Bearer(*token), kNow);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back->AuthUuid, kUuid);
  EXPECT_EQ(back->UserId, 42u);
  // The expiry is checked but not handed back: the field stays zero although the token carries
  // one.
  EXPECT_TRUE(back->ExpiresIn.IsZero());

  // Neither this call nor the check after it is given a time, so the pair covers the default
  // clock.
  auto signed_in = helpers::Authorize().SignIn({kUuid, 42, {}});
  ASSERT_TRUE(signed_in.ok());
  EXPECT_TRUE(helpers::ExtractTokenAuth(Bearer(*signed_in)).ok());
}

TEST_F(TokenTest, LifetimeSetting) {
  struct Case {
    std::string ttl;
    std::optional<std::int64_t> last_valid;  // nullopt: no token is issued
    std::string error;
  };
  const std::vector<Case> cases = {
      {"60", kNow + 60, ""},
      {"+60", kNow + 60, ""},
      {"0", kNow, ""},
      {"-5", kNow - 5, ""},
      {"abc", std::nullopt, R"(strconv.Atoi: parsing "abc": invalid syntax)"},
      {"", std::nullopt, R"(strconv.Atoi: parsing "": invalid syntax)"},
      {" 60", std::nullopt, R"(strconv.Atoi: parsing " 60": invalid syntax)"},
      {"1.5", std::nullopt, R"(strconv.Atoi: parsing "1.5": invalid syntax)"},
      {"99999999999999999999", std::nullopt,
       R"(strconv.Atoi: parsing "99999999999999999999": value out of range)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ttl);
    // The lifetime is read anew by each CreateToken call, so a change takes effect with the next
    // token.
    common::Jwttimetolive = c.ttl;
    auto token = helpers::CreateToken({kUuid, 1, {}}, kNow);
    if (!c.last_valid) {
      ASSERT_FALSE(token.ok());
      EXPECT_EQ(token.error().message, c.error);
      continue;
    }
    // A lifetime of zero or less still yields a token. With -5 it expires at kNow - 5: a check at
    // that second passes, and one at kNow - 4 fails.
    ASSERT_TRUE(token.ok());
    // Accepted in the very second of "exp", refused from the next one on.
    EXPECT_TRUE(helpers::VerifyToken(Bearer(*token), *c.last_valid).ok());
    auto late = helpers::VerifyToken(Bearer(*token), *c.last_valid + 1);
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().message, "Token is expired");
  }
}

TEST_F(TokenTest, ExtractsFromQueryThenAuthorization) {
  struct Case {
    std::string target;
    std::optional<std::string> authorization;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"/x?token=q1", "Bearer h1", "q1"},
      {"/x?token=q%2E1&token=q2", std::nullopt, "q.1"},
      {"/x?token=&token=q2", "Bearer h1", "h1"},
      {"/x?other=1", "Bearer h1", "h1"},
      {"/x", "Token h1", "h1"},
      {"/x", "Bearer", ""},
      {"/x", "Bearer  h1", ""},
      {"/x", "Bearer h1 extra", ""},
      {"/x", "Bearer ", ""},
      {"/x", std::nullopt, ""},
  };
  // Only the first "token" in the query counts, percent-decoded; if it is empty, the header is
  // used and a second one is ignored. The header must split at single spaces into exactly two
  // parts, whatever the first word is, so "Token h1" gives h1 while two spaces or a third word
  // give nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " | " + c.authorization.value_or("<none>"));
    EXPECT_EQ(helpers::ExtractToken(MakeRequest(c.target, c.authorization)), c.want);
  }
}

TEST_F(TokenTest, QueryTokenWinsEvenWhenOnlyTheHeaderIsValid) {
  std::string good = helpers::CreateToken({kUuid, 3, {}}, kNow).value();
  EXPECT_TRUE(helpers::VerifyToken(MakeRequest("/x", "Bearer " + good), kNow).ok());
  // The source is chosen by presence, not by validity: a bad query token is not followed by a
  // second attempt with the header.
  EXPECT_FALSE(helpers::VerifyToken(MakeRequest("/x?token=junk", "Bearer " + good), kNow).ok());
  EXPECT_TRUE(helpers::VerifyToken(MakeRequest("/x?token=" + good, "Bearer junk"), kNow).ok());
}

TEST_F(TokenTest, SigningMethods) {
  struct Case {
    std::string name;
    std::string token;
    std::string error;  // empty: accepted
  };
  const std::string claims = R"({"auth_uuid":"u","user_id":7})";
  const std::vector<Case> cases = {
      {"PyJWT HS384", kPyJwtHS384, ""},
      {"PyJWT HS512", kPyJwtHS512, ""},
      {"PyJWT none", kPyJwtNone, "unexpected signing method: none"},
      {"RS256", WithHeader(R"({"alg":"RS256","typ":"JWT"})", claims),
       "unexpected signing method: RS256"},
      {"EdDSA", WithHeader(R"({"alg":"EdDSA"})", claims), "unexpected signing method: EdDSA"},
      {"unknown alg", WithHeader(R"({"alg":"HS999"})", claims),
       "signing method (alg) is unavailable."},
      {"alg missing", WithHeader(R"({"typ":"JWT"})", claims),
       "signing method (alg) is unspecified."},
      {"alg not a string", WithHeader(R"({"alg":256})", claims),
       "signing method (alg) is unspecified."},
      // The header is signed too: the same claims under another header fail the signature.
      {"header swapped", WithHeader(R"({"alg":"HS256"})", claims), "signature is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The method is judged before the signature. The RS256 token carries a signature that does not
    // fit its header, yet the error names the method and not the signature.
    auto auth = helpers::ExtractTokenAuth(Bearer(c.token), kNow);
    if (c.error.empty()) {
      ASSERT_TRUE(auth.ok()) << auth.error().message;
      // The accepted cases are the two PyJWT tokens, so one pair of expected ids serves both.
      EXPECT_EQ(auth->AuthUuid, "0b6f4c4e-8a1d-4d8e-9f3a-2c1e5b7a9d10");
      EXPECT_EQ(auth->UserId, 7u);
    } else {
      ASSERT_FALSE(auth.ok());
      EXPECT_EQ(auth.error().message, c.error);
    }
  }
}

TEST_F(TokenTest, TimeClaims) {
  struct Case {
    std::string claims;
    bool valid;
  };
  // Times are cut to whole seconds before comparing: an exp of 1699999999.9 counts as 1699999999
  // and has passed at kNow, while 1700000000.9 counts as kNow itself and still holds. A claim of
  // the wrong type, null included, refuses the token instead of counting as absent.
  const std::vector<Case> cases = {
      {R"({"exp":1700000000})", true},
      {R"({"exp":1700000000.9})", true},
      {R"({"exp":1699999999.9})", false},
      {R"({"exp":0})", true},  // 0 counts as absent
      {R"({"exp":1e300})", true},
      {R"({"exp":"4102444800"})", false},
      {R"({"exp":null})", false},
      {R"({"nbf":1700000000,"iat":1700000000})", true},
      {R"({"nbf":1700000001})", false},
      {R"({"iat":1700000001})", false},
      {R"({"iat":1700000000.5})", true},  // fractions drop toward the past
      {R"({"nbf":"soon"})", false},
      {R"({"nbf":0,"iat":0})", true},
      {R"({})", true},
  };
  // An exp of 1e300 fits no 64-bit integer, so it has to be handled as a far future time without
  // an overflowing conversion.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.claims);
    EXPECT_EQ(helpers::VerifyToken(Bearer(Signed(c.claims)), kNow).ok(), c.valid);
  }
}

TEST_F(TokenTest, RefusesMalformedTokens) {
  const std::string good = helpers::CreateToken({kUuid, 1, {}}, kNow).value();
  // Reusing a good header lets these cases get past the header, so that a later part is what
  // fails.
  const std::string header = good.substr(0, good.find('.'));
  const std::string object = common::Base64UrlEncode("{}");
  struct Case {
    std::string name;
    std::string token;
  };
  // The array claims and the oversized number carry matching signatures, so it is their content
  // that must be refused. Cutting two characters from the 43 of an HS256 signature leaves 41, a
  // length that base64 cannot produce.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"two parts", header + "." + object},
      {"four parts", good + ".x"},
      {"bad base64", header + ".e30*." + good.substr(good.rfind('.') + 1)},
      {"padded", header + "." + common::Base64UrlEncode("{ }") + "=.sig"},
      {"claims not JSON", header + "." + common::Base64UrlEncode("{nope") + ".sig"},
      {"claims an array", WithHeader(R"({"alg":"HS256","typ":"JWT"})", "[1]")},
      {"header an array", common::Base64UrlEncode("[]") + "." + object + ".sig"},
      {"number beyond double", Signed(R"({"x":1e400})")},
      {"wrong key", Signed("{}", "other")},
      {"signature cut", good.substr(0, good.size() - 2)},
      {"huge", header + "." + std::string(helpers::kMaxTokenSize, 'A') + ".sig"},
  };
  // Only the refusal is checked, not its reason, so the order of the checks inside VerifyToken may
  // change without breaking this test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(helpers::VerifyToken(Bearer(c.token), kNow).ok());
  }
}

TEST_F(TokenTest, ReadsTheSessionClaims) {
  struct Case {
    std::string claims;
    std::optional<std::uint64_t> user_id;  // nullopt: refused
  };
  // The id is read as a double, rounded to a whole number with ties going to the even one, and
  // then parsed as unsigned text: 2.5 gives 2 and 3.5 gives 4. 18446744073709549568 is the largest
  // double below 2^64; the true 64-bit maximum rounds up to 2^64 and is out of range. A minus sign
  // is refused even when the number rounds to zero.
  const std::vector<Case> cases = {
      {R"({"auth_uuid":"u","user_id":5,"authorized":false})", 5},
      {R"({"auth_uuid":"u","user_id":2.5})", 2},
      {R"({"auth_uuid":"u","user_id":3.5})", 4},
      {R"({"auth_uuid":"u","user_id":0.4})", 0},
      {R"({"auth_uuid":"u","user_id":18446744073709549568})", 18446744073709549568u},
      {R"({"auth_uuid":"u","user_id":18446744073709551615})", std::nullopt},  // 2^64 as double
      {R"({"auth_uuid":"u","user_id":1e20})", std::nullopt},
      {R"({"auth_uuid":"u","user_id":-1})", std::nullopt},
      {R"({"auth_uuid":"u","user_id":-0.4})", std::nullopt},  // prints as "-0"
      {R"({"auth_uuid":"u","user_id":"5"})", std::nullopt},
      {R"({"auth_uuid":"u","user_id":null})", std::nullopt},
      {R"({"auth_uuid":"u"})", std::nullopt},
      {R"({"auth_uuid":5,"user_id":5})", std::nullopt},
      {R"({"user_id":5})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.claims);
    auto auth = helpers::ExtractTokenAuth(Bearer(Signed(c.claims)), kNow);
    // Comparing both ways also catches a token that is accepted although the case expects a
    // refusal; being fatal, it stops before a missing value is read.
    ASSERT_EQ(auth.ok(), c.user_id.has_value());
    if (auth.ok()) {
      EXPECT_EQ(auth->UserId, *c.user_id);
    }
  }
  auto absent = helpers::ExtractTokenAuth(Bearer(Signed(R"({"auth_uuid":"u"})")), kNow);
  // A missing id goes through the same formatting and parsing as a present one, so the error
  // quotes the text that formatting gave.
  EXPECT_EQ(absent.error().message, "strconv.ParseUint: parsing \"%!f(<nil>)\": invalid syntax");
  auto huge = helpers::ExtractTokenAuth(Bearer(Signed(R"({"auth_uuid":"u","user_id":1e20})")));
  // The number appears with all its digits and not as 1e20, because the parser sees the formatted
  // text and not the claim as written.
  EXPECT_EQ(huge.error().message,
            R"(strconv.ParseUint: parsing "100000000000000000000": value out of range)");
}

TEST_F(TokenTest, EmptySecretIssuesAndAcceptsNothing) {
  // This replaces the secret that SetUp stored, and the calls below must each look at the setting
  // as it is now.
  common::Jwtsecret = "";
  EXPECT_FALSE(helpers::TokensEnabled());
  EXPECT_FALSE(helpers::CreateToken({kUuid, 1, {}}, kNow).ok());
  EXPECT_FALSE(
      helpers::VerifyToken(Bearer(Signed(R"({"auth_uuid":"u","user_id":1})", "")), kNow).ok());
}

}  // namespace
