/*
 * Checks the rules that turn an uploaded form file into a stored name and a link to it. CheckFile
 * accepts or refuses the file and hands back its extension; MakeDatedName turns an extension, a
 * time and a zone into a date folder plus a file name. CloudFolder and LocalFolder put an upload
 * path in front of that date folder, and CloudUrl and LocalUrl join a base address to the finished
 * object name. The tests call these steps one at a time with fixed inputs, so no test relies on
 * state left by another.
 */
#include <date/tz.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "services/upload/naming.h"
#include "services/upload/url.h"

namespace upload = services::upload;

namespace {

http::FormFile File(std::string name, std::string_view content) {
  return {std::move(name), "application/octet-stream", content};
}

// The dot itself belongs to the extension, so "photo." gives "." while "noext" gives an empty
// text. In "dir.d/file" the last dot sits before a slash and is part of a folder name, so there is
// no extension.
TEST(UploadExtension, IsTheTextFromTheLastDotUnlessASlashFollows) {
  struct Case {
    const char* name;
    const char* ext;
  };
  for (const Case& c :
       {Case{"photo.png", ".png"}, Case{"a.b.jpeg", ".jpeg"}, Case{"noext", ""},
        Case{"dir.d/file", ""}, Case{".png", ".png"}, Case{"photo.", "."}, Case{"", ""}}) {
    EXPECT_EQ(upload::Extension(c.name), c.ext) << c.name;
  }
}

TEST(UploadCheckFile, SizeLimitThenCaseSensitiveExtension) {
  // The limit is inclusive: kMaxFileSize bytes pass and one byte more fails. Both strings are
  // declared outside the loop because the cases hold views of them.
  const std::string at_limit(upload::kMaxFileSize, 'x');
  const std::string over_limit(upload::kMaxFileSize + 1, 'x');
  constexpr char kTooLarge[] = "file size too large, maximum allowed is 10 MB";
  constexpr char kBadExt[] = "file extension not allowed, only .png, .jpg, and .jpeg are allowed";
  struct Case {
    const char* name;
    std::string_view content;
    const char* error;  // null: accepted
  };
  for (const Case& c : {Case{"a.png", at_limit, nullptr}, Case{"a.png", over_limit, kTooLarge},
                        // The size is checked first.
                        Case{"a.gif", over_limit, kTooLarge}, Case{"a.jpg", "x", nullptr},
                        Case{"a.jpeg", "x", nullptr}, Case{"a.PNG", "x", kBadExt},
                        Case{"a.Jpg", "x", kBadExt}, Case{"photo", "x", kBadExt},
                        Case{"a.png.exe", "x", kBadExt}, Case{"a.png/", "x", kBadExt}}) {
    auto ext = upload::CheckFile(File(c.name, c.content));
    if (c.error == nullptr) {
      EXPECT_TRUE(ext.ok()) << c.name;
      EXPECT_EQ(*ext, upload::Extension(c.name));
    } else {
      ASSERT_FALSE(ext.ok()) << c.name;
      EXPECT_EQ(ext.error().message, c.error) << c.name;
    }
  }
}

TEST(UploadNames, UuidSecondsAndExtensionInAFolderOfTheLocalDate) {
  const auto* jakarta = date::locate_zone("Asia/Jakarta");  // UTC+7
  // 00:30 on 8 July in Jakarta is still 7 July in UTC.
  const auto just_after_midnight = common::Time::FromUnix(1751909400);
  // 16:59:59 UTC on 7 July, which is 23:59:59 in Jakarta: one second later the local folder would
  // change.
  const auto just_before_midnight = common::Time::FromUnix(1751907599);

  auto name = upload::MakeDatedName(".png", just_after_midnight, jakarta);
  ASSERT_TRUE(name.ok()) << name.error().message;
  EXPECT_EQ(name->date_folder, "2025/07/08");
  // The pattern asks for a lower-case version 4 UUID, whose third group starts with 4 and whose
  // fourth starts with 8, 9, a or b. The number after the underscore is the same Unix time that
  // chose the folder.
  EXPECT_TRUE(std::regex_match(
      name->file_name,
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"
                 "_1751909400\\.png")))
      << name->file_name;
  EXPECT_EQ(
      upload::MakeDatedName(".png", just_after_midnight, date::locate_zone("UTC"))->date_folder,
      "2025/07/07");
  EXPECT_EQ(upload::MakeDatedName(".jpg", just_before_midnight, jakarta)->date_folder,
            "2025/07/07");

  // Two uploads in the same second still get different names.
  EXPECT_NE(upload::MakeDatedName(".png", just_after_midnight, jakarta)->file_name,
            name->file_name);

  // A null zone comes back as an error; there is no silent fallback to UTC.
  auto no_zone = upload::MakeDatedName(".png", just_after_midnight, nullptr);
  ASSERT_FALSE(no_zone.ok());
  EXPECT_EQ(no_zone.error().message, "time zone is not configured");
}

TEST(UploadNames, FoldersOfTheCloudAndLocalBackEnds) {
  const upload::DatedName name{"2025/07/07", "f.png"};
  EXPECT_EQ(*upload::CloudFolder("/user", name), "public/data_upload/user/2025/07/07");
  // No slash is added before the cloud upload path, and backslashes turn into slashes.
  EXPECT_EQ(*upload::CloudFolder("user", name), "public/data_uploaduser/2025/07/07");
  EXPECT_EQ(*upload::CloudFolder("\\user", name), "public/data_upload/user/2025/07/07");
  // The local back end puts exactly one slash before the path, so "/user", "///user" and "user"
  // share a folder.
  EXPECT_EQ(*upload::LocalFolder("/user", name), "public/data_upload/user/2025/07/07");
  EXPECT_EQ(*upload::LocalFolder("///user", name), "public/data_upload/user/2025/07/07");
  EXPECT_EQ(*upload::LocalFolder("user", name), "public/data_upload/user/2025/07/07");

  // A ".." that fills a whole segment is refused, even in "/a/..", which would not climb above the
  // upload folder. Backslashes count as separators, so they can't hide one.
  for (const char* bad : {"/..", "/../etc", "/user/../../x", "\\..\\x", "/a/.."}) {
    auto local = upload::LocalFolder(bad, name);
    ASSERT_FALSE(local.ok()) << bad;
    EXPECT_EQ(local.error().message, "invalid upload path");
    EXPECT_FALSE(upload::CloudFolder(bad, name).ok()) << bad;
  }
  // Dots inside a longer segment are ordinary characters, so a plain search for ".." would refuse
  // too much.
  EXPECT_TRUE(upload::LocalFolder("/a..b/..c", name).ok());
}

TEST(UploadUrl, OneSlashBetweenBaseAndName) {
  const std::string object = "public/data_upload/user/2025/07/07/f.png";
  EXPECT_EQ(upload::CloudUrl("https://cdn.example.com", "media", object),
            "https://cdn.example.com/media/" + object);
  EXPECT_EQ(upload::CloudUrl("https://cdn.example.com///", "media", object),
            "https://cdn.example.com/media/" + object);
  // Without a bucket the name's own leading slash goes too.
  EXPECT_EQ(upload::CloudUrl("https://cdn.example.com/", "", object),
            "https://cdn.example.com/" + object);
  EXPECT_EQ(upload::LocalUrl("http://client.test//", object), "http://client.test/" + object);
  // An empty base leaves a link that starts at the site root.
  EXPECT_EQ(upload::LocalUrl("", object), "/" + object);
}

}  // namespace
