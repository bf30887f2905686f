/*
 * Checks what a handler can read from a request through the context and how it writes an answer.
 * Requests are built in memory, so no server is involved. Most cases turn on precedence and on
 * when a body counts as form data: a urlencoded body is joined with the query, a multipart body
 * stands alone, and other bodies are left out. Failures are read from the returned results by
 * their message.
 */
#include <gtest/gtest.h>

#include "http/context.h"
#include "http_test_util.h"

namespace {

using http::bhttp::verb;
using http_test::MakeRequest;

// The boundary B must match the --B delimiters that FormBody writes.
constexpr const char* kMultipartType = "multipart/form-data; boundary=B";

// Holds one plain field and one file, so the same body serves the tests of values, of files and of
// truncation.
std::string FormBody() {
  return "--B\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nbody\r\n"
         "--B\r\nContent-Disposition: form-data; name=\"avatar\"; filename=\"a.png\"\r\n"
         "Content-Type: image/png\r\n\r\nPNGDATA\r\n--B--\r\n";
}

TEST(ContextTest, HeadersPathAndQuery) {
  auto req = MakeRequest(verb::get, "/api/v1/users/%41b?page=2&sort=name+asc&page=3",
                         "Application/JSON; charset=utf-8", "",
                         {{"X-Api-Key", "k1"}, {"x-api-key", "k2"}});
  http::Context c(req, "10.0.0.1");
  // The header is present twice in different case; the first one is returned.
  EXPECT_EQ(c.Header("X-API-KEY"), "k1");
  EXPECT_EQ(c.Header("missing"), "");
  // %41 is the letter A, so %41b reads as Ab.
  EXPECT_EQ(c.Path(), "/api/v1/users/Ab");
  // The raw query keeps the + that the parsed query below turns into a space.
  EXPECT_EQ(c.RawQuery(), "page=2&sort=name+asc&page=3");
  EXPECT_EQ(c.Query().First("page"), "2");
  EXPECT_EQ(c.Query().First("sort"), "name asc");
  EXPECT_EQ(c.ContentType(), "application/json");
  EXPECT_EQ(c.client_ip(), "10.0.0.1");
}

TEST(ContextTest, FormValuesPutBodyBeforeQuery) {
  auto req = MakeRequest(verb::post, "/x?email=query&only=q", "application/x-www-form-urlencoded",
                         "email=body&n=1");
  http::Context c(req, "");
  auto values = c.FormValues();
  ASSERT_TRUE(values.ok());
  EXPECT_EQ(values->First("email"), "body");
  EXPECT_EQ(values->First("only"), "q");
  EXPECT_EQ(values->First("n"), "1");
}

TEST(ContextTest, FormValuesIgnoreBodiesOfOtherMethodsAndTypes) {
  auto get = MakeRequest(verb::get, "/x?a=q", "application/x-www-form-urlencoded", "a=b");
  // The a=b in the body is ignored because the method is GET.
  EXPECT_EQ(http::Context(get, "").FormValues()->First("a"), "q");
  auto json = MakeRequest(verb::post, "/x?a=q", "application/json", "{\"a\":1}");
  // One pair means that only the query was read and the JSON body added nothing.
  EXPECT_EQ(http::Context(json, "").FormValues()->pairs().size(), 1u);
}

TEST(ContextTest, FormValuesRefuseBadEscapes) {
  auto req = MakeRequest(verb::post, "/x", "application/x-www-form-urlencoded", "a=%zz");
  auto values = http::Context(req, "").FormValues();
  ASSERT_FALSE(values.ok());
  EXPECT_EQ(values.error().message, "invalid URL escape \"%zz\"");
}

TEST(ContextTest, MultipartFieldsAndFilesLeaveTheQueryOut) {
  auto req = MakeRequest(verb::post, "/x?name=query&q=1", kMultipartType, FormBody());
  http::Context c(req, "");
  auto values = c.FormValues();
  ASSERT_TRUE(values.ok()) << values.error().message;
  EXPECT_EQ(values->First("name"), "body");
  // For a urlencoded body the query value would have been included.
  EXPECT_FALSE(values->Has("q"));
  auto file = c.FormFileOf("avatar");
  ASSERT_TRUE(file.ok());
  // Two layers: the result tells whether the body could be parsed, the optional whether it has a
  // file of that name. A missing file is therefore not an error, as the lookup of "other" shows.
  ASSERT_TRUE(file->has_value());
  EXPECT_EQ((*file)->filename, "a.png");
  EXPECT_EQ((*file)->content, "PNGDATA");
  auto none = c.FormFileOf("other");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST(ContextTest, MultipartErrors) {
  auto json = MakeRequest(verb::post, "/x", "application/json", "{}");
  http::Context c(json, "");
  EXPECT_EQ(c.Multipart().error().message, "request Content-Type isn't multipart/form-data");
  EXPECT_EQ(c.FormFileOf("avatar").error().message,
            "request Content-Type isn't multipart/form-data");

  // The first 60 bytes run through the first field and end after the two dashes of the next
  // delimiter, so the closing one is absent.
  auto truncated = MakeRequest(verb::post, "/x", kMultipartType, FormBody().substr(0, 60));
  http::Context t(truncated, "");
  EXPECT_FALSE(t.Multipart().ok());
  // The complete first field is not handed out on its own: a damaged body fails as a whole.
  EXPECT_FALSE(t.FormValues().ok());
}

TEST(ContextTest, WriteSetsTheAnswer) {
  auto req = MakeRequest(verb::get, "/");
  http::Context c(req, "");
  EXPECT_FALSE(c.written());
  c.SetHeader("X-Trace", "1");
  c.Write(201, "application/json; charset=utf-8", "{}");
  EXPECT_TRUE(c.written());
  EXPECT_EQ(c.response().result_int(), 201u);
  EXPECT_EQ(c.response()[http::bhttp::field::content_type], "application/json; charset=utf-8");
  // Set before Write and still there after it, so writing does not clear earlier headers.
  EXPECT_EQ(c.response()["X-Trace"], "1");
  EXPECT_EQ(c.response().body(), "{}");
  c.Write(204, "", "");
  // An empty type leaves the Content-Type of the earlier Write in place.
  EXPECT_EQ(c.response()[http::bhttp::field::content_type], "application/json; charset=utf-8");
}

}  // namespace
