#include "services/storage/gcs_client.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <thread>
#include <vector>

#include "services/storage/jwt_assertion.h"
#include "services/storage/service_account.h"
#include "upload_standin.h"

namespace storage = services::storage;

namespace {

constexpr char kEmail[] = "uploader@tallirow-test.iam.gserviceaccount.com";

// EVP_DecodeBlock reads only the standard alphabet in whole groups of four, so the two URL
// characters are mapped back and the dropped padding is restored before decoding.
std::string Base64UrlDecode(std::string s) {
  for (char& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
  // Six characters need 2 signs of padding and eight need none; the outer modulo turns a result of
  // 4 into 0.
  const std::size_t pad = (4 - s.size() % 4) % 4;
  s.append(pad, '=');
  std::string out(s.size() / 4 * 3, '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  // EVP_DecodeBlock counts padding as decoded bytes, so they are taken off here: six characters
  // padded to eight report 6 bytes, of which 4 are real. A failed decode returns -1 and becomes an
  // empty string.
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n) - pad);
  return out;
}

bool VerifyRs256(EVP_PKEY* key, const std::string& data, const std::string& signature) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Both calls are compared with 1 because OpenSSL may report failure as a negative number, which
  // would count as true. An RSA private key object holds the public half too, so the signing key
  // itself can be passed in.
  return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                          data.size()) == 1;
}

TEST(GcsAssertion, IsAnRs256JwtWithTheGrantClaims) {
  const TestKeyPair pair = MakeTestKeyPair();
  auto key = storage::LoadRsaPrivateKey(pair.private_pem);
  ASSERT_TRUE(key.ok()) << key.error().message;
  auto jwt = storage::MakeAssertion(
      key->get(), {kEmail, std::string(storage::kStorageScope), "https://t.example/token", 1000});
  ASSERT_TRUE(jwt.ok()) << jwt.error().message;

  const auto dot1 = jwt->find('.');
  const auto dot2 = jwt->find('.', dot1 + 1);
  ASSERT_NE(dot2, std::string::npos);
  EXPECT_EQ(jwt->find_first_of("=+/"), std::string::npos) << "segments are base64url, unpadded";
  const auto header = boost::json::parse(Base64UrlDecode(jwt->substr(0, dot1)));
  const auto claims = boost::json::parse(Base64UrlDecode(jwt->substr(dot1 + 1, dot2 - dot1 - 1)));
  EXPECT_EQ(header, boost::json::parse(R"({"alg":"RS256","typ":"JWT"})"));
  // The issue time 1000 plus one hour gives exp 4600. Parsed values are compared, so the order of
  // the claims does not matter here.
  EXPECT_EQ(claims,
            boost::json::parse(R"({"iss":"uploader@tallirow-test.iam.gserviceaccount.com",)"
                               R"("scope":"https://www.googleapis.com/auth/devstorage.read_write",)"
                               R"("aud":"https://t.example/token","exp":4600,"iat":1000})"));
  // The signature covers the encoded header and claims with the dot between them, exactly as sent,
  // and not the decoded JSON.
  EXPECT_TRUE(
      VerifyRs256(key->get(), jwt->substr(0, dot2), Base64UrlDecode(jwt->substr(dot2 + 1))));
}

TEST(GcsServiceAccount, RefusesKeysThatCannotMakeAGrant) {
  struct Case {
    const char* json;
    const char* error;
  };
  for (const Case& c : {
           Case{"not json", "service account key file is not valid JSON"},
           Case{R"({"type":"authorized_user","client_email":"a","private_key":"k"})",
                R"(credentials file is not a service account key (type "authorized_user"))"},
           Case{R"({"type":"service_account","private_key":"k"})",
                "service account key has no client_email"},
           Case{R"({"type":"service_account","client_email":"a"})",
                "service account key has no private_key"},
       }) {
    auto key = storage::ParseServiceAccountKey(c.json);
    ASSERT_FALSE(key.ok()) << c.json;
    EXPECT_EQ(key.error().message, c.error);
  }
  // The parser asks only that the fields are present, so "k" passes here and is turned down later,
  // when Create has to load it. A missing token_uri is filled with the default.
  auto key = storage::ParseServiceAccountKey(
      R"({"type":"service_account","client_email":"a","private_key":"k"})");
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key->token_uri, storage::kDefaultTokenUri);

  EXPECT_FALSE(storage::GcsClient::Create(*key, "").ok()) << "\"k\" is no PEM key";
  // An EC key is well-formed PEM but cannot make an RS256 signature, so this reaches the check of
  // the key type and not a parse failure.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ec(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_PrivateKey(bio.get(), ec.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  // data points into the buffer owned by bio and has no terminating zero, so the string is built
  // from the length while bio is still alive.
  const long len = BIO_get_mem_data(bio.get(), &data);
  EXPECT_EQ(storage::LoadRsaPrivateKey(std::string(data, len)).error().message,
            "private key is not an RSA key");
}

TEST(GcsClient, MediaUploadUrlEncodesTheName) {
  auto client = storage::GcsClient::Create(
      {kEmail, MakeTestKeyPair().private_pem, "https://oauth2.googleapis.com/token"}, "");
  ASSERT_TRUE(client.ok());
  // The object name travels as a query value, so its slashes become %2F and its space %20.
  EXPECT_EQ((*client)->MediaUploadUrl("media", "public/data_upload/user/a b.png"),
            "https://storage.googleapis.com/upload/storage/v1/b/media/o?uploadType=media&name="
            "public%2Fdata_upload%2Fuser%2Fa%20b.png");
}

// Against the stand-in, which checks the assertion with the public key and hands out
// tokens that the upload endpoint then requires.
class GcsStandIn : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    pair_ = MakeTestKeyPair();
    WriteTextFile(dir_.path() / "pub.pem", pair_.public_pem);
    server_ = std::make_unique<StandInProcess>(
        "gcs_standin.py", std::vector<std::string>{
                              "--public-key", (dir_.path() / "pub.pem").string(), "--client-email",
                              kEmail, "--expires-in", std::to_string(GetParam())});
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // server without a port.
    ASSERT_NE(server_->port(), 0) << "the Cloud Storage stand-in could not be started";
  }
  // A failed request returns its error text in place of the body, so it shows up in the message of
  // the assertion that reads it.
  std::string Get(const std::string& path) {
    auto r = storage::Perform({"GET", server_->url() + path, {}, {}});
    return r.ok() ? r->body : r.error().message;
  }

  // Declared before server_ and so destroyed after it, since the process was started with a path
  // inside this directory.
  TempDir dir_;
  TestKeyPair pair_;
  std::unique_ptr<StandInProcess> server_;
};

TEST_P(GcsStandIn, ConcurrentUploadsShareATokenUntilAMinuteBeforeExpiry) {
  auto client = storage::GcsClient::Create({kEmail, pair_.private_pem, server_->url() + "/token"},
                                           server_->url() + "/");
  ASSERT_TRUE(client.ok()) << client.error().message;
  std::vector<std::thread> uploads;
  // Each thread writes only its own, already allocated slot, so no lock is needed, and the slots
  // are read only after the joins.
  std::vector<std::string> errors(4);
  for (std::size_t i = 0; i < errors.size(); ++i) {
    // i is captured by value because the loop goes on changing it while the threads run.
    uploads.emplace_back([&, i] {
      auto up = (*client)->UploadMedia("media", "public/" + std::to_string(i) + ".png", "content");
      if (!up.ok()) errors[i] = up.error().message;
    });
  }
  for (auto& t : uploads) t.join();
  EXPECT_EQ(errors, std::vector<std::string>(4));
  const std::string stats = Get("/_standin/stats");
  // A token valid for an hour serves every upload, fetched once however many ask at the
  // same time; one with 30 s left is renewed on each use.
  const std::string tokens = GetParam() > 60 ? "\"tokens_issued\": 1" : "\"tokens_issued\": 4";
  EXPECT_NE(stats.find(tokens), std::string::npos) << stats;
  EXPECT_NE(stats.find("\"uploads\": 4"), std::string::npos) << stats;
}

INSTANTIATE_TEST_SUITE_P(TokenLifetimes, GcsStandIn, ::testing::Values(3599, 30));

TEST(GcsStandInRefusal, AForeignKeyGetsNoTokenAndTheUploadFails) {
  TempDir dir;
  WriteTextFile(dir.path() / "pub.pem", MakeTestKeyPair().public_pem);
  StandInProcess server("gcs_standin.py", {"--public-key", (dir.path() / "pub.pem").string(),
                                           "--client-email", kEmail});
  ASSERT_NE(server.port(), 0) << "the Cloud Storage stand-in could not be started";
  auto client = storage::GcsClient::Create(
      {kEmail, MakeTestKeyPair().private_pem, server.url() + "/token"}, server.url());
  auto up = (*client)->UploadMedia("media", "public/a.png", "content");
  ASSERT_FALSE(up.ok());
  // rfind with position 0 can match only at the start, which makes this a prefix test; what
  // follows the status is left open.
  EXPECT_EQ(up.error().message.rfind("oauth2: cannot fetch token: status 400", 0), 0u)
      << up.error().message;
}

}  // namespace
