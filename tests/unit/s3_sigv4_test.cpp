#include <gtest/gtest.h>

#include <string>

#include "common/encoding.h"
#include "services/storage/crypto.h"
#include "services/storage/sigv4.h"

namespace sigv4 = services::storage::sigv4;
using services::storage::HexEncode;
using services::storage::Sha256;

namespace {

constexpr char kEmptyHash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The "get-vanilla" case of AWS's Signature Version 4 test suite.
TEST(SigV4, GetVanillaFromTheTestSuite) {
  const sigv4::Request request{
      .method = "GET",
      .canonical_uri = "/",
      .canonical_query = "",
      .headers = {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}},
      .payload_hash = kEmptyHash,
  };
  const std::string canonical = sigv4::CanonicalRequest(request);
  EXPECT_EQ(canonical,
            "GET\n/\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\n"
            "host;x-amz-date\n" +
                std::string(kEmptyHash));
  const std::string scope = sigv4::CredentialScope("20150830T123600Z", "us-east-1", "service");
  EXPECT_EQ(sigv4::StringToSign("20150830T123600Z", scope, canonical),
            "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
            "bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63");
  const sigv4::Credentials credentials{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"};
  EXPECT_EQ(sigv4::Authorization(credentials, "us-east-1", "service", "20150830T123600Z", request),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
            "SignedHeaders=host;x-amz-date, "
            "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
}

// The examples of the S3 documentation for header-based SigV4 authentication: a GET of
// the first ten bytes, and a PUT of "test$file.text", whose '$' must be percent-encoded.
TEST(SigV4, S3DocumentationExamples) {
  const sigv4::Credentials credentials{"AKIAIOSFODNN7EXAMPLE",
                                       "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"};
  const sigv4::Request get{
      .method = "GET",
      .canonical_uri = common::PercentEncode("/test.txt", "/"),
      .canonical_query = "",
      .headers = {{"Host", "examplebucket.s3.amazonaws.com"},
                  {"Range", "bytes=0-9"},
                  {"x-amz-content-sha256", kEmptyHash},
                  {"x-amz-date", "20130524T000000Z"}},
      .payload_hash = kEmptyHash,
  };
  EXPECT_EQ(sigv4::Signature(credentials, "us-east-1", "s3", "20130524T000000Z", get),
            "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");

  const std::string body_hash = HexEncode(Sha256("Welcome to Amazon S3."));
  ASSERT_EQ(body_hash, "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
  const sigv4::Request put{
      .method = "PUT",
      .canonical_uri = common::PercentEncode("/test$file.text", "/"),
      .canonical_query = "",
      .headers = {{"Host", "examplebucket.s3.amazonaws.com"},
                  {"Date", "Fri, 24 May 2013 00:00:00 GMT"},
                  {"x-amz-date", "20130524T000000Z"},
                  {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
                  {"x-amz-content-sha256", body_hash}},
      .payload_hash = body_hash,
  };
  const std::string canonical = sigv4::CanonicalRequest(put);
  EXPECT_EQ(canonical,
            "PUT\n/test%24file.text\n\n"
            "date:Fri, 24 May 2013 00:00:00 GMT\nhost:examplebucket.s3.amazonaws.com\n"
            "x-amz-content-sha256:" +
                body_hash +
                "\nx-amz-date:20130524T000000Z\nx-amz-storage-class:REDUCED_REDUNDANCY\n\n"
                "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class\n" +
                body_hash);
  EXPECT_EQ(HexEncode(Sha256(canonical)),
            "9e0e90d9c76de8fa5b200d8c849cd5b8dc7a3be3951ddb7f6a76b4158342019d");
  EXPECT_EQ(sigv4::Signature(credentials, "us-east-1", "s3", "20130524T000000Z", put),
            "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");
}

// Canonical header values are trimmed with inner runs folded, and repeated names share a
// line (the test suite's "get-header-value-trim" and "get-header-key-duplicate" rules).
TEST(SigV4, HeaderCanonicalisation) {
  const sigv4::Request request{
      .method = "GET",
      .canonical_uri = "/",
      .canonical_query = "",
      .headers = {{"My-Header1", "  value1 "},
                  {"Host", "example.amazonaws.com"},
                  {"My-Header2", "\"a   b   c\""},
                  {"my-header1", "value2"}},
      .payload_hash = kEmptyHash,
  };
  EXPECT_EQ(sigv4::CanonicalRequest(request),
            "GET\n/\n\nhost:example.amazonaws.com\nmy-header1:value1,value2\n"
            "my-header2:\"a b c\"\n\nhost;my-header1;my-header2\n" +
                std::string(kEmptyHash));
}

// One encoder serves query values (nothing kept), S3 paths ("/" kept) and Location paths.
TEST(PercentEncode, KeepsUnreservedBytesAndTheGivenOnes) {
  struct Case {
    std::string_view in, keep, want;
  };
  const Case cases[] = {
      {"/public/data_upload/user/2025/07/08/a-b_c.~x.png", "/",
       "/public/data_upload/user/2025/07/08/a-b_c.~x.png"},
      {"/a b+c=d&\xc3\xa9", "/", "/a%20b%2Bc%3Dd%26%C3%A9"},
      {"a/b c", "", "a%2Fb%20c"},
      {"/x$&+,:;=@ y?#%", "$&+,/:;=@", "/x$&+,:;=@%20y%3F%23%25"},
      {std::string_view("\0\x7f", 2), "", "%00%7F"},
  };
  for (const auto& c : cases) EXPECT_EQ(common::PercentEncode(c.in, c.keep), c.want) << c.in;
}

}  // namespace
