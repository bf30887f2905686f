#include <date/tz.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "common/settings.h"
#include "common/stdout_lines.h"
#include "controller/storage.h"
#include "services/storage/http_client.h"
#include "services/upload/naming.h"
#include "services/upload/upload.h"
#include "setting_overrides.h"
#include "upload_standin.h"
#include "utils/content_type.h"

namespace fs = std::filesystem;
namespace storage = services::storage;
using services::upload::SwitchUpload;

namespace {

using namespace std::string_literals;

// The signatures and first header bytes of a PNG and a JPEG/JFIF image.
const std::string kPng =
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0rest of the image"s;
const std::string kJpeg =
    "\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0rest of the image"s;

http::FormFile File(std::string name, std::string_view content) {
  return {std::move(name), "application/octet-stream", content};
}

// Runs each test in an empty working directory with known settings, and puts the
// process-wide state (directory, umask, settings, clients) back afterwards.
class UploadBackEnds : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
    old_umask_ = ::umask(022);
    old_loc_ = common::Loc;
    common::Loc = date::locate_zone("Asia/Jakarta");
    settings_.Keep(common::WhereFileStored);
    settings_.Set(common::Namebucket, "media");
    settings_.Set(common::DomainUrlGCS, "https://storage.example.com/");
    settings_.Set(common::DomainUrlS3, "https://sgp1.cdn.example.com//");
    settings_.Set(common::Mainclientorigin, "http://client.test/");
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    ::umask(old_umask_);
    settings_.Restore();
    common::Loc = old_loc_;
    controller::GlobalConnectGStorage.reset();
    controller::GlobalConnectS3.reset();
  }

  // The part of a URL after `prefix`, checked to be a dated name of this upload.
  static std::string StoredName(const std::string& url, const std::string& prefix,
                                const char* ext) {
    EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
    const std::string rest = url.substr(std::min(prefix.size(), url.size()));
    EXPECT_TRUE(std::regex_match(
        rest, std::regex("public/data_upload/user/20[0-9]{2}/[01][0-9]/[0-3][0-9]/"
                         "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}_"
                         "[0-9]{10}\\" +
                         std::string(ext))))
        << rest;
    return rest;
  }

  static bool NothingStored() { return !fs::exists("public"); }

  TempDir dir_;
  fs::path old_cwd_;
  mode_t old_umask_ = 0;
  SettingOverrides settings_;
  const date::time_zone* old_loc_ = nullptr;
};

mode_t Mode(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(UploadBackEnds, LocalWritesTheBytesWithModesLessTheUmask) {
  common::WhereFileStored = "local";
  for (const mode_t mask : {mode_t{022}, mode_t{027}}) {
    fs::remove_all("public");
    ::umask(mask);
    auto url = SwitchUpload(common::RequestContext::Background(), File("me.png", kPng), "/user");
    ASSERT_TRUE(url.ok()) << url.error().message;
    const std::string path = StoredName(*url, "http://client.test/", ".png");
    EXPECT_EQ(Read(path), kPng);
    EXPECT_EQ(Mode(path), 0666 & ~mask);
    for (fs::path d = fs::path(path).parent_path(); !d.empty(); d = d.parent_path()) {
      EXPECT_EQ(Mode(d), 0777 & ~mask) << d;
    }
  }
}

TEST_F(UploadBackEnds, LocalAcceptsExactlyTheLimitAndRefusesBeforeWriting) {
  common::WhereFileStored = "local";
  const std::string at_limit = kJpeg + std::string(10485760 - kJpeg.size(), 'x');
  auto url = SwitchUpload(common::RequestContext::Background(), File("big.jpg", at_limit), "/user");
  ASSERT_TRUE(url.ok()) << url.error().message;
  EXPECT_EQ(fs::file_size(StoredName(*url, "http://client.test/", ".jpg")), at_limit.size());

  fs::remove_all("public");
  const std::string over(10485761, 'x');
  for (const auto& [name, content] :
       {std::pair{"big.jpg", std::string_view(over)}, std::pair{"me.PNG", std::string_view(kPng)},
        std::pair{"me", std::string_view(kPng)}}) {
    auto refused = SwitchUpload(common::RequestContext::Background(), File(name, content), "/user");
    EXPECT_FALSE(refused.ok()) << name;
    EXPECT_TRUE(NothingStored()) << name;
  }
}

// Checked before a name is made or a client is reached: the cloud back ends here have none,
// so any later step would fail with another text.
TEST_F(UploadBackEnds, EveryBackEndRefusesContentThatIsNotAnImage) {
  const std::string html = "<!DOCTYPE html><html><body><script>alert(document.domain)</script>";
  for (const char* where : {"local", "s3", "gcs"}) {
    common::WhereFileStored = where;
    for (const std::string& content : {html, "just some words\n"s, std::string(64, '\0')}) {
      auto refused =
          SwitchUpload(common::RequestContext::Background(), File("me.png", content), "/user");
      ASSERT_FALSE(refused.ok()) << where;
      EXPECT_EQ(refused.error().message, services::upload::kNotAnImage) << where;
    }
  }
  EXPECT_TRUE(NothingStored());
}

TEST_F(UploadBackEnds, LocalStaysInsideItsRoot) {
  auto refused = services::upload::UploadFileInternal(common::RequestContext::Background(),
                                                      File("me.png", kPng), "/../../escape");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "invalid upload path");
  EXPECT_TRUE(NothingStored());
}

TEST_F(UploadBackEnds, LocalReportsAFolderThatCannotBeMade) {
  WriteTextFile("public", "a file where the folder should be");
  auto failed = services::upload::UploadFileInternal(common::RequestContext::Background(),
                                                     File("me.png", kPng), "/user");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "failed to create directory: mkdir public: Not a directory");
}

TEST_F(UploadBackEnds, NoBackEndStoresNothingAndAnswersEmpty) {
  for (const char* where : {"", "GCS", "Local", "ftp"}) {
    common::WhereFileStored = where;
    auto url = SwitchUpload(common::RequestContext::Background(), File("me.png", kPng), "/user");
    ASSERT_TRUE(url.ok()) << where;
    EXPECT_EQ(*url, "") << where;
  }
  EXPECT_TRUE(NothingStored());
}

TEST_F(UploadBackEnds, WithoutATimeZoneTheUploadFailsCleanly) {
  common::WhereFileStored = "local";
  common::Loc = nullptr;
  auto url = SwitchUpload(common::RequestContext::Background(), File("me.png", kPng), "/user");
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error().message, "time zone is not configured");
}

TEST(UploadContentType, SniffsTheBytesNotTheName) {
  struct Case {
    std::string content;
    const char* type;
  };
  for (const Case& c :
       {Case{kPng, "image/png"}, Case{kJpeg, "image/jpeg"}, Case{"just some words\n", "text/plain"},
        Case{std::string("\x01\x02\x03\xfe\xff\x00\x10", 7), "application/octet-stream"}}) {
    auto type = utils::DetectContentType(File("x.png", c.content));
    ASSERT_TRUE(type.ok()) << type.error().message;
    EXPECT_EQ(*type, c.type);
  }
}

std::string GetBody(const std::string& url) {
  auto r = storage::Perform({"GET", url, {}, {}});
  return r.ok() ? r->body : r.error().message;
}

constexpr char kAccessKey[] = "AKIDSTANDINEXAMPLE";
constexpr char kSecretKey[] = "standin/secret+key/EXAMPLE";

TEST_F(UploadBackEnds, S3StoresAPublicObjectWithTheSniffedType) {
  StandInProcess s3("s3_standin.py",
                    {"--access-key", kAccessKey, "--secret-key", kSecretKey, "--region", "sgp1"});
  ASSERT_NE(s3.port(), 0) << "the S3 stand-in could not be started";
  common::WhereFileStored = "s3";
  controller::GlobalConnectS3 =
      *storage::S3Client::Create({kAccessKey, kSecretKey, s3.url(), "sgp1", true});

  // JPEG bytes under a .png name: the type comes from the content.
  auto url = SwitchUpload(common::RequestContext::Background(), File("me.png", kJpeg), "/user");
  ASSERT_TRUE(url.ok()) << url.error().message;
  const std::string key = StoredName(*url, "https://sgp1.cdn.example.com/media/", ".png");
  const std::string objects = GetBody(s3.url() + "/_standin/objects");
  EXPECT_NE(objects.find(R"("bucket": "media", "key": ")" + key + "\""), std::string::npos)
      << objects;
  EXPECT_NE(objects.find(R"("acl": "public-read", "content_type": "image/jpeg")"),
            std::string::npos)
      << objects;
  EXPECT_EQ(GetBody(s3.url() + "/_standin/object?bucket=media&key=" + key), kJpeg);

  controller::GlobalConnectS3 =
      *storage::S3Client::Create({kAccessKey, "wrong secret", s3.url(), "sgp1", true});
  auto refused = SwitchUpload(common::RequestContext::Background(), File("me.png", kPng), "/user");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message.rfind("failed to upload file: status 403: ", 0), 0u)
      << refused.error().message;

  controller::GlobalConnectS3.reset();
  refused = SwitchUpload(common::RequestContext::Background(), File("me.png", kPng), "/user");
  EXPECT_EQ(refused.error().message, "failed to upload file: s3 client is not initialised");
}

TEST_F(UploadBackEnds, GcsUploadsThroughTheWriterAndPrintsTheNames) {
  const TestKeyPair pair = MakeTestKeyPair();
  WriteTextFile("pub.pem", pair.public_pem);
  StandInProcess gcs("gcs_standin.py", {"--public-key", (dir_.path() / "pub.pem").string(),
                                        "--client-email", "up@test.iam.gserviceaccount.com"});
  ASSERT_NE(gcs.port(), 0) << "the Cloud Storage stand-in could not be started";
  common::WhereFileStored = "gcs";
  controller::GlobalConnectGStorage = *storage::GcsClient::Create(
      {"up@test.iam.gserviceaccount.com", pair.private_pem, gcs.url() + "/token"}, gcs.url());

  common::FlushStdout();  // earlier tests' lines stay out of the capture
  ::testing::internal::CaptureStdout();
  auto url = SwitchUpload(common::RequestContext::Background(), File("me.jpeg", kJpeg), "/user");
  common::FlushStdout();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(url.ok()) << url.error().message;
  const std::string object = StoredName(*url, "https://storage.example.com/media/", ".jpeg");
  const auto slash = object.rfind('/');
  EXPECT_EQ(printed,
            object.substr(0, slash) + "\n" + object.substr(slash + 1) + "\n" + object + "\n");
  EXPECT_EQ(GetBody(gcs.url() + "/_standin/object?bucket=media&name=" + object), kJpeg);

  // A key the token endpoint does not know: the upload fails when the writer closes.
  controller::GlobalConnectGStorage = *storage::GcsClient::Create(
      {"up@test.iam.gserviceaccount.com", MakeTestKeyPair().private_pem, gcs.url() + "/token"},
      gcs.url());
  ::testing::internal::CaptureStdout();
  auto refused = SwitchUpload(common::RequestContext::Background(), File("me.png", kPng), "/user");
  common::FlushStdout();
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message.rfind(
                "failed to close writer: oauth2: cannot fetch token: status 400", 0),
            0u)
      << refused.error().message;

  controller::GlobalConnectGStorage.reset();
  ::testing::internal::CaptureStdout();
  refused = SwitchUpload(common::RequestContext::Background(), File("me.png", kPng), "/user");
  common::FlushStdout();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(refused.error().message,
            "failed to copy file: storage: Cloud Storage client is not initialised");
}

}  // namespace
