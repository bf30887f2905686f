/*
 * Checks how the Google Storage and S3 clients are created from process-wide settings, and which
 * address a created client then builds. The fixture moves the process into a fresh temporary
 * directory, so relative key paths such as "secrets/sa" resolve there. Each test changes settings
 * step by step and creates a new client after a change, because the settings are read at creation.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/settings.h"
#include "controller/storage.h"
#include "setting_overrides.h"
#include "upload_standin.h"

namespace fs = std::filesystem;

namespace {

// Start-up client creation reads the process settings; each test restores them.
class StorageClients : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings are global strings, so they are registered here before a test body assigns to
    // them. A test that changes another setting must add it to this list.
    for (std::string* setting : {&common::PathSC, &common::Path_public, &common::GcsApiBase,
                                 &common::DOAccessKey, &common::DOSecretKey, &common::DOEndpoint,
                                 &common::DORegion, &common::S3ForcePathStyle}) {
      settings_.Keep(*setting);
    }
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override {
    // Leave the temporary directory first: dir_ deletes it in its destructor, which runs after
    // TearDown.
    fs::current_path(old_cwd_);
    settings_.Restore();
  }

  TempDir dir_;
  fs::path old_cwd_;
  SettingOverrides settings_;
};

TEST_F(StorageClients, GoogleStorageNeedsAReadableServiceAccountKeyOutsideTheTemplates) {
  common::Path_public = "public";
  // The setting has no file ending; ".json" is added when the file is opened, as the error text
  // shows.
  common::PathSC = "secrets/missing";
  auto missing = controller::InitializeGoogleStorage("media");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "open secrets/missing.json: No such file or directory");

  fs::create_directories("secrets");
  // Valid JSON, but of a credential type other than a service account.
  WriteTextFile("secrets/user.json", R"({"type":"authorized_user","client_id":"x"})");
  common::PathSC = "secrets/user";
  EXPECT_FALSE(controller::InitializeGoogleStorage("media").ok());

  // One key serves both key files below, so the refusal at the end comes from the file's location
  // and not from its content.
  const std::string pem = MakeTestKeyPair().private_pem;
  WriteKeyFile("secrets/sa.json", "a@b.iam.gserviceaccount.com", pem,
               "https://oauth2.googleapis.com/token");
  common::PathSC = "secrets/sa";
  auto client = controller::InitializeGoogleStorage("media");
  ASSERT_TRUE(client.ok()) << client.error().message;
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ((*client)->MediaUploadUrl("b", "o").rfind("https://storage.googleapis.com/", 0), 0u);

  common::GcsApiBase = "http://127.0.0.1:9/";
  client = controller::InitializeGoogleStorage("media");
  ASSERT_TRUE(client.ok());
  EXPECT_EQ((*client)->MediaUploadUrl("b", "o").rfind("http://127.0.0.1:9/upload/", 0), 0u);

  // The template directory is served to anyone.
  fs::create_directories("public/template/keys");
  WriteKeyFile("public/template/keys/sa.json", "a@b.iam.gserviceaccount.com", pem,
               "https://oauth2.googleapis.com/token");
  // The leading "./" means that comparing the raw setting with "public/template" would not find
  // the match.
  common::PathSC = "./public/template/keys/sa";
  EXPECT_FALSE(controller::InitializeGoogleStorage("media").ok());
}

TEST_F(StorageClients, S3NeedsAnEndpointRegionAndKeys) {
  common::DOAccessKey = "AK";
  common::DOSecretKey = "SK";
  common::DORegion = "sgp1";
  common::DOEndpoint = "";
  auto client = controller::InitializeS3DigitalOceanSpaces("media");
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().message, "s3 endpoint is empty");

  common::DOEndpoint = "https://sgp1.digitaloceanspaces.com";
  client = controller::InitializeS3DigitalOceanSpaces("media");
  ASSERT_TRUE(client.ok()) << client.error().message;
  const auto now = common::Time::FromUnix(1751846400);
  // By default the bucket becomes the first label of the host name; with path style, below, it
  // becomes the first part of the path.
  EXPECT_EQ((*client)->BuildPutObject({"media", "k", "", "a", "b"}, now)->url,
            "https://media.sgp1.digitaloceanspaces.com/k");

  common::S3ForcePathStyle = "true";
  client = controller::InitializeS3DigitalOceanSpaces("media");
  EXPECT_EQ((*client)->BuildPutObject({"media", "k", "", "a", "b"}, now)->url,
            "https://sgp1.digitaloceanspaces.com/media/k");
}

}  // namespace
