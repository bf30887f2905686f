#include "services/storage/s3_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "services/storage/crypto.h"
#include "services/storage/http_client.h"
#include "upload_standin.h"

namespace storage = services::storage;

namespace {

constexpr char kAccessKey[] = "AKIDSTANDINEXAMPLE";
constexpr char kSecretKey[] = "standin/secret+key/EXAMPLE";
constexpr char kRegion[] = "sgp1";

TEST(S3Endpoint, ParsesHostsWithOrWithoutScheme) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
  };
  // Without a scheme https is assumed. Surrounding spaces and a trailing slash are dropped, and a
  // port stays part of the host.
  for (const Case& c :
       {Case{"sgp1.digitaloceanspaces.com", "https", "sgp1.digitaloceanspaces.com"},
        Case{"https://sgp1.digitaloceanspaces.com/", "https", "sgp1.digitaloceanspaces.com"},
        Case{" http://127.0.0.1:9000 ", "http", "127.0.0.1:9000"}}) {
    auto endpoint = storage::ParseEndpoint(c.text);
    ASSERT_TRUE(endpoint.ok()) << c.text << ": " << endpoint.error().message;
    EXPECT_EQ(endpoint->scheme, c.scheme) << c.text;
    EXPECT_EQ(endpoint->host, c.host) << c.text;
  }
  // Only a bare host may remain, so a path, a user part, a space inside, another scheme or an
  // empty host is refused.
  for (const char* bad : {"", "https://", "ftp://host", "host/path", "user@host", "a b"}) {
    EXPECT_FALSE(storage::ParseEndpoint(bad).ok()) << bad;
  }
}

TEST(S3Client, CreateRefusesUnusableSettings) {
  const storage::S3Config good{kAccessKey, kSecretKey, "sgp1.digitaloceanspaces.com", kRegion};
  EXPECT_TRUE(storage::S3Client::Create(good).ok());
  auto no_endpoint = good;
  no_endpoint.endpoint = "";
  EXPECT_EQ(storage::S3Client::Create(no_endpoint).error().message, "s3 endpoint is empty");
  auto no_region = good;
  // A region of blanks counts as empty, so a stray space in the settings fails at creation and not
  // at the first upload.
  no_region.region = " ";
  EXPECT_EQ(storage::S3Client::Create(no_region).error().message, "s3 region is empty");
  auto no_secret = good;
  no_secret.secret_access_key = "";
  EXPECT_FALSE(storage::S3Client::Create(no_secret).ok());
}

// Headers are kept as whole "name: value" lines and compared exactly, so the name has to be given
// in lower case as the client writes it.
bool HasHeader(const storage::HttpRequest& r, const std::string& line) {
  return std::find(r.headers.begin(), r.headers.end(), line) != r.headers.end();
}

TEST(S3Client, PutGoesToTheBucketHostUnlessPathStyle) {
  const auto now = common::Time::FromUnix(1751846400);  // 2025-07-07T00:00:00Z
  const storage::PutObjectInput input{"media", "public/data_upload/user/a b.png", "body",
                                      "image/png", "public-read"};
  // By default the bucket becomes the first label of the host name; with path_style it becomes the
  // first part of the path. In both styles the space in the key turns into %20 while its slashes
  // stay.
  auto virtual_hosted =
      storage::S3Client::Create({kAccessKey, kSecretKey, "sgp1.digitaloceanspaces.com", kRegion});
  auto request = (*virtual_hosted)->BuildPutObject(input, now);
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->method, "PUT");
  EXPECT_EQ(request->url,
            "https://media.sgp1.digitaloceanspaces.com/public/data_upload/user/a%20b.png");
  // The host header has to name the same host as the URL, bucket included, because it is part of
  // what is signed.
  EXPECT_TRUE(HasHeader(*request, "host: media.sgp1.digitaloceanspaces.com"));
  EXPECT_TRUE(HasHeader(*request, "x-amz-acl: public-read"));
  EXPECT_TRUE(HasHeader(*request, "content-type: image/png"));
  EXPECT_TRUE(HasHeader(*request, "x-amz-date: 20250707T000000Z"));
  // This header carries the SHA-256 of the body in hex, which binds the signature to the content.
  EXPECT_TRUE(
      HasHeader(*request, "x-amz-content-sha256: " + storage::HexEncode(storage::Sha256("body"))));
  EXPECT_EQ(request->body, "body");

  // An http scheme in the endpoint is kept, and so is its port, in the URL as well as in the host
  // header.
  auto path_style = storage::S3Client::Create(
      {kAccessKey, kSecretKey, "http://127.0.0.1:9000", kRegion, /*path_style=*/true});
  request = (*path_style)->BuildPutObject(input, now);
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->url, "http://127.0.0.1:9000/media/public/data_upload/user/a%20b.png");
  EXPECT_TRUE(HasHeader(*request, "host: 127.0.0.1:9000"));

  // A bucket name could otherwise rewrite the host the request goes to.
  auto bad = (*virtual_hosted)->BuildPutObject({"evil.com/x", "k", "", "a", "b"}, now);
  EXPECT_FALSE(bad.ok());
}

// The signer checked end to end by an independent implementation (botocore in the
// stand-in), in both addressing styles; *.localhost reaches the loopback address.
class S3StandIn : public ::testing::Test {
 protected:
  S3StandIn()
      : server_("s3_standin.py",
                {"--access-key", kAccessKey, "--secret-key", kSecretKey, "--region", kRegion}) {}
  // A fatal failure in SetUp keeps the test body from running, so a server that did not start
  // gives one clear message.
  void SetUp() override { ASSERT_NE(server_.port(), 0) << "the S3 stand-in could not be started"; }
  std::string Objects() {
    auto r = storage::Perform({"GET", server_.url() + "/_standin/objects", {}, {}});
    return r.ok() ? r->body : r.error().message;
  }
  std::string Host(const char* name) {
    return std::string(name) + ":" + std::to_string(server_.port());
  }

  // GoogleTest builds a new fixture for each test, so each one gets its own server and starts from
  // an empty list.
  StandInProcess server_;
};

TEST_F(S3StandIn, SignedPutsAreAcceptedInBothStyles) {
  auto path_style = storage::S3Client::Create(
      {kAccessKey, kSecretKey, server_.url(), kRegion, /*path_style=*/true});
  ASSERT_TRUE(path_style.ok());
  auto put =
      (*path_style)->PutObject({"media", "public/p.png", "\x89PNG", "image/png", "public-read"});
  ASSERT_TRUE(put.ok()) << put.error().message;

  auto virtual_hosted =
      storage::S3Client::Create({kAccessKey, kSecretKey, "http://" + Host("localhost"), kRegion});
  put =
      (*virtual_hosted)->PutObject({"photos", "public/v.jpg", "jpeg", "image/jpeg", "public-read"});
  ASSERT_TRUE(put.ok()) << put.error().message;

  const std::string objects = Objects();
  EXPECT_NE(objects.find(R"("bucket": "media", "key": "public/p.png")"), std::string::npos)
      << objects;
  EXPECT_NE(objects.find(R"("bucket": "photos", "key": "public/v.jpg")"), std::string::npos)
      << objects;
  // Shows that the second upload really arrived under the bucket's host name and did not fall back
  // to the path style.
  EXPECT_NE(objects.find(R"("virtual_hosted": true)"), std::string::npos) << objects;
}

TEST_F(S3StandIn, AWrongSecretFailsWithTheStatusAndBody) {
  auto client = storage::S3Client::Create(
      {kAccessKey, "not-the-secret", server_.url(), kRegion, /*path_style=*/true});
  auto put = (*client)->PutObject({"media", "k.png", "x", "image/png", "public-read"});
  ASSERT_FALSE(put.ok());
  // rfind with position 0 can only match at the start, so this asks whether the message begins
  // with the status and the server's error body.
  EXPECT_EQ(put.error().message.rfind("status 403: <Error><Code>SignatureDoesNotMatch", 0), 0u)
      << put.error().message;
  // A refused upload must leave nothing stored.
  EXPECT_EQ(Objects(), "[]");
}

TEST(S3Client, AnUnreachableEndpointFailsInsteadOfHanging) {
  // Port 1 on the loopback address refuses at once.
  auto client =
      storage::S3Client::Create({kAccessKey, kSecretKey, "http://127.0.0.1:1", kRegion, true});
  auto put = (*client)->PutObject({"media", "k.png", "x", "image/png", "public-read"});
  ASSERT_FALSE(put.ok());
  // The message has to name the endpoint, so that a wrong address can be seen from the error
  // alone.
  EXPECT_NE(put.error().message.find("127.0.0.1:1"), std::string::npos) << put.error().message;
}

}  // namespace
