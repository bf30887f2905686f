/*
 * Calls http::ServeFile directly, with no socket or router, against a small tree built on disk,
 * and compares status, headers and body. The fixture makes the tree before each test and removes
 * it afterwards. Get builds a request, runs the handler on a fresh context and hands back the
 * response, so a test gives just the URL, the path under the root and the request headers. The
 * modification time read back during setup is shared by the tests of Last-Modified, conditional
 * requests and If-Range.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "http/files/paths.h"
#include "http/files/ranges.h"
#include "http/files/types.h"
#include "http/http_date.h"
#include "http/static_files.h"
#include "http_test_util.h"

namespace {

namespace fs = std::filesystem;
using http::bhttp::verb;

// The served root lies two levels below base_, so base_ can hold a file that exists on disk but is
// outside what may be served.
class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart; remove_all clears what
    // an earlier process with the same id may have left.
    base_ = fs::temp_directory_path() / ("http_static_" + std::to_string(getpid()));
    fs::remove_all(base_);
    root_ = base_ / "public" / "template";
    fs::create_directories(root_ / "sub");
    fs::create_directories(root_ / "site");
    Put(root_ / "app.js", "console.log(1);\n");
    Put(root_ / "data.bin", "0123456789");
    Put(root_ / "site" / "index.html", "<h1>site</h1>");
    Put(root_ / "sub" / "b.txt", "b");
    // The ampersand shows whether a listing escapes names, and creating this file after b.txt
    // shows whether it sorts them.
    Put(root_ / "sub" / "a&b.css", "a");
    Put(base_ / "secret.txt", "secret");
    // The link's target exists, so a 404 for it cannot be blamed on a dangling link.
    fs::create_symlink(base_ / "secret.txt", root_ / "leak.txt");
    // A fixed modification time makes the conditional cases exact.
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(root_ / "data.bin", when);
    // Read back after the change, in the whole seconds that HTTP dates can carry.
    mtime_ = ModTime(root_ / "data.bin");
  }
  void TearDown() override { fs::remove_all(base_); }

  // The temporary stream is destroyed at the end of the statement, so the content is flushed and
  // closed before the caller goes on. The parent directory must already exist.
  static void Put(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
  }
  // Uses stat because it counts from the Unix epoch, as FormatHttpDate does, while the epoch of
  // fs::file_time_type is left to the library.
  static std::int64_t ModTime(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mtime;
  }

  // url is the request target and rel the path handed to ServeFile. A preset_type is set on the
  // context first, like a handler that has already chosen the type. The request is kept in req_,
  // which the next call overwrites; the response is moved out because the context ends with this
  // call.
  http::Response Get(const std::string& url, const std::string& rel,
                     std::vector<std::pair<std::string, std::string>> headers = {},
                     const std::string& preset_type = "") {
    req_ = http_test::MakeRequest(verb::get, url, "", "", std::move(headers));
    http::Context c(req_, "");
    if (!preset_type.empty()) c.SetHeader("Content-Type", preset_type);
    http::ServeFile(c, root_.string(), rel);
    return std::move(c.response());
  }

  fs::path base_, root_;
  std::int64_t mtime_ = 0;
  http::Request req_;
};

TEST_F(StaticFilesTest, ServesFilesWithTypeAndLastModified) {
  auto res = Get("/t/data.bin", "/data.bin");
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res.body(), "0123456789");
  EXPECT_EQ(res["Accept-Ranges"], "bytes");
  EXPECT_EQ(res["Last-Modified"], http::FormatHttpDate(mtime_));
  EXPECT_EQ(res[http::bhttp::field::content_type], "text/plain; charset=utf-8");  // sniffed

  EXPECT_EQ(Get("/t/app.js", "/app.js")[http::bhttp::field::content_type],
            "text/javascript; charset=utf-8");
  // A type set beforehand wins over the one the .js extension gives.
  auto kept = Get("/t/app.js", "/app.js", {}, "application/javascript");
  EXPECT_EQ(kept[http::bhttp::field::content_type], "application/javascript");
  EXPECT_EQ(kept.body(), "console.log(1);\n");
}

TEST_F(StaticFilesTest, RefusesTraversalAndMissingFiles) {
  struct Case {
    std::string url, rel;
    unsigned status;
    std::string body;
  };
  // Dot-dot segments are refused with 400, also between backslashes, while a path that goes on
  // below a regular file is a plain 404.
  const std::vector<Case> cases = {
      {"/t/../secret.txt", "/../secret.txt", 400, "invalid URL path\n"},
      {"/t/a\\..\\b", "/a\\..\\b", 400, "invalid URL path\n"},
      {"/t/missing.js", "/missing.js", 404, "404 page not found\n"},
      {"/t/app.js/x", "/app.js/x", 404, "404 page not found\n"},
      {"/t/leak.txt", "/leak.txt", 404, "404 page not found\n"},  // symlink out of the root
  };
  for (const auto& c : cases) {
    auto res = Get(c.url, c.rel);
    EXPECT_EQ(res.result_int(), c.status) << c.url;
    EXPECT_EQ(res.body(), c.body) << c.url;
    EXPECT_EQ(res[http::bhttp::field::content_type], "text/plain; charset=utf-8") << c.url;
  }
}

// Root reads every file, so as root the request is served by a child process that has given
// root up (the test command runs as root); its exit status carries the outcome.
TEST_F(StaticFilesTest, UnreadableFileIsForbidden) {
  fs::permissions(root_ / "app.js", fs::perms::none);
  // Opens each directory from the root up to base_ to other users, so that the file's own mode is
  // what denies the read. The loop stops before the shared temporary directory.
  for (fs::path dir = root_; dir != base_.parent_path(); dir = dir.parent_path()) {
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                             fs::perms::group_read | fs::perms::others_read);
  }
  auto forbidden = [&] {
    auto res = Get("/t/app.js", "/app.js");
    return res.result_int() == 403u && res.body() == "403 Forbidden\n";
  };
  if (geteuid() != 0) {
    EXPECT_TRUE(forbidden());
    return;
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr gid_t kNobodyGroup = 65534;
    constexpr uid_t kNobody = 65534;
    // Groups go first and the user last: after setuid the process no longer has the right to
    // change its groups.
    const bool dropped = setgroups(0, nullptr) == 0 && setgid(kNobodyGroup) == 0 &&
                         setuid(kNobody) == 0 && geteuid() == kNobody;
    // _exit skips destructors and exit handlers, so the child neither removes the parent's tree
    // nor reports test results. Status 0 means the expected 403, 1 another answer, 2 that root was
    // not given up.
    _exit(!dropped ? 2 : forbidden() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 2) << "could not give root up";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "an unreadable file was not answered 403 Forbidden";
}

TEST_F(StaticFilesTest, DirectoriesRedirectIndexOrList) {
  // The location is relative: resolved against /t/sub it gives /t/sub/?x=1, with the query kept.
  auto bare = Get("/t/sub?x=1", "/sub");
  EXPECT_EQ(bare.result_int(), 301u);
  EXPECT_EQ(bare[http::bhttp::field::location], "sub/?x=1");

  // Asking for index.html by name leads to the directory, so the page has one URL.
  auto index_url = Get("/t/site/index.html", "/site/index.html");
  EXPECT_EQ(index_url.result_int(), 301u);
  EXPECT_EQ(index_url[http::bhttp::field::location], "./");

  auto index = Get("/t/site/", "/site/");
  EXPECT_EQ(index.result_int(), 200u);
  EXPECT_EQ(index.body(), "<h1>site</h1>");
  EXPECT_EQ(index[http::bhttp::field::content_type], "text/html; charset=utf-8");

  // There is no index.html in sub, so its entries are listed, with names escaped and in order.
  auto listing = Get("/t/sub/", "/sub/");
  EXPECT_EQ(listing.result_int(), 200u);
  EXPECT_EQ(listing[http::bhttp::field::content_type], "text/html; charset=utf-8");
  EXPECT_NE(listing.body().find("<a href=\"a&amp;b.css\">a&amp;b.css</a>"), std::string::npos);
  EXPECT_LT(listing.body().find("a&amp;b.css"), listing.body().find("b.txt"));
}

TEST_F(StaticFilesTest, ConditionalRequests) {
  const std::string at = http::FormatHttpDate(mtime_);
  const std::string before = http::FormatHttpDate(mtime_ - 60);
  // HTTP dates count whole seconds, and a date equal to the file's time means unchanged: 304 here,
  // and a passed If-Unmodified-Since below.
  auto not_modified = Get("/t/data.bin", "/data.bin", {{"If-Modified-Since", at}});
  EXPECT_EQ(not_modified.result_int(), 304u);
  EXPECT_EQ(not_modified.body(), "");
  EXPECT_EQ(not_modified[http::bhttp::field::content_type], "");
  EXPECT_EQ(Get("/t/data.bin", "/data.bin", {{"If-Modified-Since", before}}).result_int(), 200u);
  EXPECT_EQ(Get("/t/data.bin", "/data.bin", {{"If-Unmodified-Since", before}}).result_int(), 412u);
  EXPECT_EQ(Get("/t/data.bin", "/data.bin", {{"If-Unmodified-Since", at}}).result_int(), 200u);
  // The star matches any existing file, so the GET is answered 304, whereas a tag that does not
  // match fails If-Match with 412.
  EXPECT_EQ(Get("/t/data.bin", "/data.bin", {{"If-None-Match", "*"}}).result_int(), 304u);
  EXPECT_EQ(Get("/t/data.bin", "/data.bin", {{"If-Match", "\"abc\""}}).result_int(), 412u);
}

TEST_F(StaticFilesTest, ByteRanges) {
  struct Case {
    std::string range;
    unsigned status;
    std::string body, content_range;
  };
  // Both ends are inclusive and cut to the ten bytes: -2 starts at 10 - 2 = 8 and ends at 9, and
  // 5-100 ends at 9. A start of 10 is just past the end, so the 416 reports the size; a malformed
  // range gets 416 without Content-Range. The last case asks for 20 bytes of a 10-byte file.
  const std::vector<Case> cases = {
      {"bytes=0-3", 206, "0123", "bytes 0-3/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-2", 206, "89", "bytes 8-9/10"},
      {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
      {"bytes=-100", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=10-", 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"bytes=5-2", 416, "invalid range\n", ""},
      {"items=0-1", 416, "invalid range\n", ""},
      {"bytes=0-9,0-9", 200, "0123456789", ""},  // more than the file: sent whole
  };
  for (const auto& c : cases) {
    auto res = Get("/t/data.bin", "/data.bin", {{"Range", c.range}});
    EXPECT_EQ(res.result_int(), c.status) << c.range;
    EXPECT_EQ(res.body(), c.body) << c.range;
    EXPECT_EQ(res["Content-Range"], c.content_range) << c.range;
  }
  auto multi = Get("/t/data.bin", "/data.bin", {{"Range", "bytes=0-1,8-"}});
  EXPECT_EQ(multi.result_int(), 206u);
  const std::string type(multi[http::bhttp::field::content_type]);
  // rfind from position 0 can match just there, making this a prefix check. It is an ASSERT
  // because the boundary is cut from this string next.
  ASSERT_EQ(type.rfind("multipart/byteranges; boundary=", 0), 0u);
  const std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_EQ(multi.body(), "--" + boundary +
                              "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: "
                              "text/plain; charset=utf-8\r\n\r\n01\r\n--" +
                              boundary +
                              "\r\nContent-Range: bytes 8-9/10\r\nContent-Type: "
                              "text/plain; charset=utf-8\r\n\r\n89\r\n--" +
                              boundary + "--\r\n");
  // A stale If-Range turns the range request into a plain one.
  auto stale = Get("/t/data.bin", "/data.bin",
                   {{"Range", "bytes=0-1"}, {"If-Range", http::FormatHttpDate(mtime_ - 5)}});
  EXPECT_EQ(stale.result_int(), 200u);
}

// The three spellings name the same second. The two-digit year 94 must be read as 1994, and the
// last form pads a one-digit day with a space.
TEST(HttpDateTest, FormatsAndParsesTheThreeForms) {
  EXPECT_EQ(http::FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(http::FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(http::ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(http::ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  EXPECT_EQ(http::ParseHttpDate("Sun Nov  6 08:49:37 1994"), 784111777);
  for (const char* bad : {"", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 31 Feb 1994 08:49:37 GMT",
                          "06 Nov 1994", "Sun, 06 Nov 1994 25:00:00 GMT"}) {
    // Failure is an empty optional and not 0, since 0 is a valid time, the start of 1970.
    EXPECT_FALSE(http::ParseHttpDate(bad).has_value()) << bad;
  }
}

}  // namespace
