/*
 * Checks how a request's JSON, urlencoded or multipart body and its query string fill the fields
 * of a record, and which error text comes back when a value does not fit. Two helpers each build a
 * request, wrap it in a context, bind it and return the record or the error, so a test is mostly
 * input text and expected values. JSON and form input follow different rules for duplicates, key
 * case and the query string, and the tests are grouped by that difference. The last test calls the
 * RFC 3339 parser directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "http/bind.h"
#include "http_test_util.h"

namespace {

using http::bhttp::verb;
using http_test::MakeRequest;

// Plain and optional fields stand side by side so that a zero value can be told from an absent
// one. Nama is a prefix of Nama_Lengkap, so a binder that matched keys by prefix would fill the
// wrong field and be noticed.
struct Record {
  std::string Nama;
  std::int64_t Stok = 0;
  std::uint64_t Id = 0;
  double Harga = 0;
  std::optional<std::int64_t> Outlet_Id;
  std::optional<common::Time> Created_At;
  std::string Nama_Lengkap;

  // The binder comes in as a callable and is handed each key with a reference to its field, so
  // this one list serves whatever binder type http::Bind passes. The keys given here are the names
  // quoted in the error messages.
  template <class B>
  void Bind(B& b) {
    b("nama", Nama);
    b("stok", Stok);
    b("id", Id);
    b("harga", Harga);
    b("outlet_id", Outlet_Id);
    b("created_at", Created_At);
    b("nama_lengkap", Nama_Lengkap);
  }
};

// The target always carries nama=query, so a result of "query" shows that the query string was
// read and any other value that it was not. The charset parameter makes the JSON check cope with
// more than the bare media type.
common::Result<Record> BindJson(const std::string& body, verb method = verb::post) {
  auto req = MakeRequest(method, "/x?nama=query", "application/json; charset=utf-8", body);
  http::Context c(req, "");
  Record r;
  if (auto st = http::Bind(c, r); !st.ok()) return st.error();
  return r;
}

// The method is fixed to POST so that the body counts; the target is a parameter because several
// cases need values in the query as well.
common::Result<Record> BindForm(const std::string& target, const std::string& body) {
  auto req = MakeRequest(verb::post, target, "application/x-www-form-urlencoded", body);
  http::Context c(req, "");
  Record r;
  if (auto st = http::Bind(c, r); !st.ok()) return st.error();
  return r;
}

TEST(BindJsonTest, MatchesKeysWithoutRegardToCaseAndIgnoresUnknownOnes) {
  auto r = BindJson(R"({"NAMA":"a","Stok":5,"unknown":{"x":[1,2]},"harga":19.99,
                        "outlet_id":7,"created_at":"2024-02-29T23:30:00.5+07:00"})");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->Nama, "a");
  EXPECT_EQ(r->Stok, 5);
  // Exact comparison is sound here: the parsed text and the literal should both give the double
  // nearest to 19.99.
  EXPECT_EQ(r->Harga, 19.99);
  EXPECT_EQ(r->Outlet_Id, 7);
  ASSERT_TRUE(r->Created_At.has_value());
  EXPECT_EQ(r->Created_At->unix_sec, 1709224200);  // 2024-02-29T16:30:00Z
  // The fraction .5 is half a second, held apart from unix_sec as 500000000 nanoseconds.
  EXPECT_EQ(r->Created_At->nsec, 500000000);
  EXPECT_EQ(r->Nama_Lengkap, "");  // not reached through a prefix
}

TEST(BindJsonTest, DuplicatesAndExactCase) {
  // Of duplicates the last wins, whatever the case of each.
  EXPECT_EQ(BindJson(R"({"nama":"first","NAMA":"second"})")->Nama, "second");
  // With both orders of the two spellings tested, a preference for the exact spelling would fail
  // the check above, and a preference for the first member would fail both.
  EXPECT_EQ(BindJson(R"({"NAMA":"first","nama":"second"})")->Nama, "second");
  // Null leaves plain fields alone and empties optional ones.
  auto r = BindJson(R"({"nama":"x","nama":null,"outlet_id":1,"outlet_id":null,"stok":null})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Nama, "x");
  // The null comes after the 1 and undoes it, so null counts as a value for an optional field.
  EXPECT_FALSE(r->Outlet_Id.has_value());
  EXPECT_EQ(r->Stok, 0);
  // A body of null binds nothing, and the query string is never read for JSON.
  auto null_body = BindJson("null");
  ASSERT_TRUE(null_body.ok());
  // A fallback to the query string would give "query" here.
  EXPECT_EQ(null_body->Nama, "");
}

TEST(BindJsonTest, RefusesWhatDoesNotFit) {
  struct Case {
    std::string body, error;
  };
  // Messages are compared whole, so a change of wording fails here. Numbers are quoted as they
  // were written: 1e2 is refused for an integer field although its value is 100.
  // 9223372036854775808 is one more than the largest signed 64-bit integer, and 1e400 is beyond
  // the range of a double.
  const std::vector<Case> cases = {
      {"", "invalid request: empty JSON body"},
      {"  \n", "invalid request: empty JSON body"},
      {"[1,2]", "json: cannot unmarshal array into an object"},
      {"\"text\"", "json: cannot unmarshal string into an object"},
      {"42", "json: cannot unmarshal number into an object"},
      {R"({"stok":"5"})", "json: cannot unmarshal string into field \"stok\" of type integer"},
      {R"({"stok":1.5})", "json: cannot unmarshal number 1.5 into field \"stok\" of type integer"},
      {R"({"stok":1e2})", "json: cannot unmarshal number 1e2 into field \"stok\" of type integer"},
      {R"({"stok":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into field \"stok\" of type integer"},
      {R"({"id":-1})",
       "json: cannot unmarshal number -1 into field \"id\" of type unsigned integer"},
      {R"({"nama":12})", "json: cannot unmarshal number 12 into field \"nama\" of type string"},
      {R"({"nama":true})", "json: cannot unmarshal bool into field \"nama\" of type string"},
      {R"({"harga":"1"})", "json: cannot unmarshal string into field \"harga\" of type number"},
      {R"({"harga":1e400})",
       "json: cannot unmarshal number 1e400 into field \"harga\" of type number"},
      {R"({"outlet_id":[]})",
       "json: cannot unmarshal array into field \"outlet_id\" of type integer"},
      {R"({"created_at":"2024-01-01 10:00:00"})",
       "parsing time \"2024-01-01 10:00:00\" for field \"created_at\": not an RFC 3339 date-time"},
      // The earliest failing member is the one reported.
      {R"({"nama":1,"stok":"x"})",
       "json: cannot unmarshal number 1 into field \"nama\" of type string"},
  };
  for (const auto& c : cases) {
    auto r = BindJson(c.body);
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error().message, c.error) << c.body;
  }
  // An unclosed object, a missing value, a trailing comma and single quotes are errors of syntax,
  // not of type. Only the common part of the message is compared.
  for (const char* malformed : {"{", "{\"nama\":}", "{\"a\":1,}", "{'a':1}"}) {
    auto r = BindJson(malformed);
    ASSERT_FALSE(r.ok()) << malformed;
    EXPECT_NE(r.error().message.find("invalid JSON body"), std::string::npos) << malformed;
  }
}

TEST(BindJsonTest, GetBindsTheQueryEvenWhenLabelledJson) {
  // The body holds a different value for the same key, so the result shows which source was used.
  auto r = BindJson("{\"nama\":\"body\"}", verb::get);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Nama, "query");
}

TEST(BindFormTest, BodyWinsOverQueryAndTextConverts) {
  auto r = BindForm("/x?nama=query&stok=3&harga=2.5",
                    "nama=body&outlet_id=&created_at=2024-01-02T03:04:05Z&nama=later");
  ASSERT_TRUE(r.ok()) << r.error().message;
  // The body has nama twice and its first value wins, also over the query; in JSON the last one
  // would win.
  EXPECT_EQ(r->Nama, "body");
  // The body has no stok or harga, so the query supplies them.
  EXPECT_EQ(r->Stok, 3);
  EXPECT_EQ(r->Harga, 2.5);
  EXPECT_EQ(r->Outlet_Id, 0);  // present but empty: zero, not absent
  EXPECT_EQ(r->Created_At->unix_sec, 1704164645);
  EXPECT_EQ(BindForm("/x", "NAMA=x")->Nama, "");  // form keys match exactly
}

TEST(BindFormTest, NumbersFollowStrictSyntax) {
  struct Case {
    std::string body;
    bool ok;
  };
  // %2B is an encoded plus sign, since a bare + means a space in form data. The signed field takes
  // +5 while the unsigned one refuses +1. A hexadecimal number needs a binary exponent: 0x1p-2
  // passes and 0x10 does not. An empty value is accepted for stok, but a trailing space is not.
  const std::vector<Case> cases = {
      {"stok=", true},
      {"stok=%2B5", true},
      {"stok=-5", true},
      {"stok=abc", false},
      {"stok=5 ", false},
      {"stok=1.0", false},
      {"stok=99999999999999999999", false},
      {"id=-1", false},
      {"id=%2B1", false},
      {"harga=1e3", true},
      {"harga=.5", true},
      {"harga=0x1p-2", true},
      {"harga=NaN", true},
      {"harga=-Inf", true},
      {"harga=infinity", true},
      {"harga=1e999", false},
      {"harga=1,5", false},
      {"harga=0x10", false},
      {"harga=1_000", false},
      {"created_at=yesterday", false},
  };
  for (const auto& c : cases) EXPECT_EQ(BindForm("/x", c.body).ok(), c.ok) << c.body;
  // 0x1p-2 is 1 times 2 to the power -2, which is 0.25.
  EXPECT_EQ(BindForm("/x", "harga=0x1p-2")->Harga, 0.25);
  // NaN is unequal to itself, so EXPECT_EQ could not check it. The lower case here and NaN in the
  // table show that case does not matter.
  EXPECT_TRUE(std::isnan(BindForm("/x", "harga=nan")->Harga));
  EXPECT_EQ(BindForm("/x", "stok=abc").error().message,
            "invalid value \"abc\" for field \"stok\": not an integer");
}

TEST(BindFormTest, MultipartFieldsBind) {
  auto req =
      MakeRequest(verb::put, "/x?stok=9", "multipart/form-data; boundary=b",
                  "--b\r\nContent-Disposition: form-data; name=\"nama\"\r\n\r\nm\r\n--b--\r\n");
  http::Context c(req, "");
  Record r;
  ASSERT_TRUE(http::Bind(c, r).ok());
  EXPECT_EQ(r.Nama, "m");
  // The 9 stands only in the query, which a multipart body leaves out, so the field keeps its
  // initial zero.
  EXPECT_EQ(r.Stok, 0);
}

TEST(ParseRFC3339Test, StrictLayout) {
  EXPECT_EQ(json::ParseRFC3339("1970-01-01T00:00:00Z")->unix_sec, 0);
  // Year 1 is accepted and gives the zero time, while year 0000 is among the refused texts below.
  EXPECT_EQ(json::ParseRFC3339("0001-01-01T00:00:00Z")->unix_sec, common::Time::kZeroUnix);
  // Ten fractional digits are accepted, but nanoseconds hold nine, so the final 1 is lost. The
  // offset moves the seconds only.
  EXPECT_EQ(json::ParseRFC3339("2000-01-01T00:00:00.1234567891-01:30")->nsec, 123456789);
  // In order: no leap day in 2023, a lower-case t, hour 24, no offset, an offset without its
  // colon, a one-digit month, year 0, and a point with no digits after it.
  for (const char* bad : {"2023-02-29T00:00:00Z", "2024-01-01t00:00:00Z", "2024-01-01T24:00:00Z",
                          "2024-01-01T00:00:00", "2024-01-01T00:00:00+0700", "2024-1-01T00:00:00Z",
                          "0000-01-01T00:00:00Z", "2024-01-01T00:00:00.Z"}) {
    EXPECT_FALSE(json::ParseRFC3339(bad).has_value()) << bad;
  }
}

}  // namespace
