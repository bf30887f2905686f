/*
 * Checks the parsing of form uploads from the Content-Type header down to a single file name. The
 * boundary taken from the header splits a body into parts, and a part's own headers decide whether
 * it becomes a value, a file or nothing. The media type and file name helpers are also tested
 * alone, for parameter limits and directory removal. Bodies are built as literal bytes, so line
 * ends and NULs are exactly those written here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/media_type.h"
#include "http/multipart.h"

namespace {

// The closing CRLF belongs to the delimiter that follows, not to the content, so parts can simply
// be joined. The boundary is fixed: a body made this way must be parsed with "XyZ" and still needs
// "--XyZ--" at its end.
std::string FormPart(std::string_view headers, std::string_view content) {
  return "--XyZ\r\n" + std::string(headers) + "\r\n\r\n" + std::string(content) + "\r\n";
}

TEST(MultipartBoundaryTest, AcceptsOnlyFormDataWithBoundary) {
  // The type is compared without regard to case, while the boundary comes back as written. Quotes
  // are removed, and they allow a space and a colon inside.
  EXPECT_EQ(http::MultipartBoundary("multipart/form-data; boundary=abc").value(), "abc");
  EXPECT_EQ(http::MultipartBoundary("Multipart/Form-Data; boundary=\"a b:c\"").value(), "a b:c");
  // "multipart/mixed" has a boundary and is refused all the same: the type is judged before the
  // parameter, which has its own message below.
  for (const char* other : {"", "application/json", "multipart/mixed; boundary=x", "text/plain"}) {
    auto r = http::MultipartBoundary(other);
    ASSERT_FALSE(r.ok()) << other;
    EXPECT_EQ(r.error().message, "request Content-Type isn't multipart/form-data") << other;
  }
  EXPECT_EQ(http::MultipartBoundary("multipart/form-data").error().message,
            "no multipart boundary param in Content-Type");
}

TEST(ParseMultipartTest, SplitsFieldsAndFiles) {
  // Covers what sorts a part. Without a file name it is a value, with one it is a file even when
  // empty, and a part that is not form-data or has no name is dropped without failing the form.
  // The image holds the boundary text after a NUL rather than a line break, so that text stays
  // content.
  const std::string body =
      "preamble to ignore\r\n" +
      FormPart("Content-Disposition: form-data; name=\"user_nama\"", "Budi\r\nline two") +
      FormPart(
          "content-disposition: form-data; name=\"user_avatar\"; filename=\"C:\\\\x\\\\me.png\"\r\n"
          "Content-Type: image/png",
          std::string("\x89PNG\0--XyZ-not-a-boundary", 24)) +
      FormPart("Content-Disposition: form-data; name=\"doc\"; filename=\"../../etc/passwd\"", "") +
      FormPart("Content-Disposition: form-data; name=\"user_nama\"", "second") +
      FormPart("Content-Disposition: attachment; name=\"ignored\"", "x") +
      FormPart("Content-Disposition: form-data", "nameless") + "--XyZ--\r\nepilogue";
  auto form = http::ParseMultipart(body, "XyZ");
  ASSERT_TRUE(form.ok()) << form.error().message;
  // Repeated names keep both values, in the order sent. The line break inside the first value
  // survives; the one before the next delimiter does not.
  EXPECT_EQ(form->values.pairs(), (std::vector<std::pair<std::string, std::string>>{
                                      {"user_nama", "Budi\r\nline two"}, {"user_nama", "second"}}));
  ASSERT_EQ(form->files.size(), 2u);
  EXPECT_EQ(form->files[0].first, "user_avatar");
  EXPECT_EQ(form->files[0].second.filename, "me.png");
  EXPECT_EQ(form->files[0].second.content_type, "image/png");
  EXPECT_EQ(form->files[0].second.content, std::string_view("\x89PNG\0--XyZ-not-a-boundary", 24));
  EXPECT_EQ(form->files[1].second.filename, "passwd");
  EXPECT_EQ(form->files[1].second.size(), 0u);
}

TEST(ParseMultipartTest, AcceptsBareNewlinesAndAnEmptyForm) {
  auto lf =
      http::ParseMultipart("--b\nContent-Disposition: form-data; name=\"a\"\n\n1\n--b--\n", "b");
  ASSERT_TRUE(lf.ok()) << lf.error().message;
  EXPECT_EQ(lf->values.First("a"), "1");

  // A closing delimiter alone is a valid form without fields, unlike the empty body refused in the
  // next test.
  auto empty = http::ParseMultipart("--b--\r\n", "b");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->values.empty());
}

TEST(ParseMultipartTest, RejectsTruncatedAndMalformedBodies) {
  const std::string ok_part = FormPart("Content-Disposition: form-data; name=\"a\"", "1");
  const std::vector<std::string> bad = {
      "",
      "no boundary at all",
      ok_part,                                                    // no closing delimiter
      ok_part.substr(0, ok_part.size() - 5),                      // cut inside the content
      "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n",  // cut inside the headers
      "--XyZ\r\nno colon here\r\n\r\nx\r\n--XyZ--\r\n",
      ok_part + "--XyZ junk\r\n",
  };
  for (const auto& body : bad) {
    EXPECT_FALSE(http::ParseMultipart(body, "XyZ").ok()) << body;
  }
}

TEST(ParseMultipartTest, LimitsPartsAndHeaderSize) {
  std::string many;
  // Runs to the limit inclusive, which gives one part too many. The closing delimiter is added
  // below, so the count is the only reason left for a refusal.
  for (std::size_t i = 0; i <= http::kMaxMultipartParts; ++i) {
    many += FormPart("Content-Disposition: form-data; name=\"f\"", "v");
  }
  EXPECT_EQ(http::ParseMultipart(many + "--XyZ--", "XyZ").error().message,
            "multipart: message too large");

  // The padding alone fills the limit, and "X-Pad: " pushes the header 7 bytes past it.
  const std::string huge_header =
      FormPart("X-Pad: " + std::string(http::kMaxPartHeaderBytes, 'a'), "v") + "--XyZ--";
  EXPECT_FALSE(http::ParseMultipart(huge_header, "XyZ").ok());
}

TEST(MediaTypeTest, RefusesRepeatedNamesAndTooManyParameters) {
  std::string many = "form-data";
  // Fills the list to exactly the limit, which must still parse; the "one=more" added below is the
  // first parameter over it.
  for (std::size_t i = 0; i < http::kMaxMediaTypeParams; ++i)
    many += "; p" + std::to_string(i) + "=v";
  ASSERT_TRUE(http::ParseMediaType(many).ok());
  EXPECT_EQ(http::ParseMediaType(many + "; one=more").error().message, "mime: too many parameters");
  // Names are compared without regard to case, so "name" and "NAME" clash.
  EXPECT_EQ(http::ParseMediaType("form-data; name=a; NAME=b").error().message,
            "mime: duplicate parameter name");
  // A plain and an extended value of one name are two parameters; the extended one wins.
  const auto both = http::ParseMediaType("form-data; filename=a.png; filename*=UTF-8''b%20c.png");
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both->Param("filename"), "b c.png");
  // Both forms end up under the single key "filename", with the character set prefix removed and
  // %20 decoded.
  EXPECT_EQ(both->params.size(), 1u);
}

// Both separators count whatever the platform, since the name comes from the client's system. A
// trailing slash is dropped before the last segment is taken, so "dir/" gives "dir" and not an
// empty name. ".." comes back unchanged: the result can still name a directory.
TEST(BaseFileNameTest, DropsDirectoriesOfEitherKind) {
  EXPECT_EQ(http::BaseFileName("photo.jpg"), "photo.jpg");
  EXPECT_EQ(http::BaseFileName("/tmp/a/photo.jpg"), "photo.jpg");
  EXPECT_EQ(http::BaseFileName("C:\\Users\\me\\photo.jpg"), "photo.jpg");
  EXPECT_EQ(http::BaseFileName("dir/"), "dir");
  EXPECT_EQ(http::BaseFileName(".."), "..");
}

}  // namespace
