/*
 * Checks the settings loader by writing a .env file into a temporary directory, running
 * common::LoadSettings on it and examining what it leaves: environment variables, the settings in
 * common and the message it prints. Lines go into the environment first and the settings are
 * filled from there, so a load that stops midway can leave variables set while the settings are
 * empty. Both are process-wide, so the fixture saves, clears and restores the variables around
 * each test. A separate test checks the table that describes the settings.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings.h"
#include "common/time.h"

namespace {

namespace fs = std::filesystem;

// Every variable these tests may set, restored afterwards so other suites see the
// environment the runner started with.
const std::vector<std::string> kTouched = {
    "SERVER_MODE",          "DB_DEBUG_MODE",      "MAIN_PORT",
    "API_KEY_POINT",        "TIMEZONE",           "JWT_SECRET",
    "CORS_ALLOWED_ORIGINS", "TALLIROW_T_A",       " TALLIROW_T_A",
    "TALLIROW_T_B",         "MAIN_DB_TX_RETRIES", "MAIN_DB_TX_RETRY_BACKOFF_MS",
    "HTTP_MAX_CONNECTIONS"};

// Each test starts with its own directory and with the variables in kTouched unset. A test that
// sets another variable must add it to that list, or the value stays for the tests that follow.
class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array, not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tallirow_env_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    for (const auto& key : kTouched) {
      const char* v = std::getenv(key.c_str());
      // An absent variable is kept as nullopt, apart from an empty one, because TearDown unsets
      // the first and sets the second. The text is copied before unsetenv, after which the pointer
      // may no longer be valid.
      saved_[key] = v ? std::optional<std::string>(v) : std::nullopt;
      unsetenv(key.c_str());
    }
  }

  void TearDown() override {
    for (const auto& [key, value] : saved_) {
      if (value) {
        setenv(key.c_str(), value->c_str(), 1);
      } else {
        unsetenv(key.c_str());
      }
    }
    std::ostringstream ignored;
    // Loading a file that does not exist empties the settings, so none of this test's values reach
    // the next one.
    common::LoadSettings((dir_ / "absent").string(), ignored);
    fs::remove_all(dir_);
  }

  // Writes `content` as the .env file, runs the loader on it, returns what it printed.
  std::string Load(const std::string& content) {
    // Binary mode writes carriage returns and NUL bytes as given. The temporary stream is closed
    // at the end of the statement, so the content is in the file before the loader opens it.
    std::ofstream(path(), std::ios::binary) << content;
    std::ostringstream out;
    common::LoadSettings(path(), out);
    return out.str();
  }

  std::string path() const { return (dir_ / ".env").string(); }

  static std::optional<std::string> Env(const char* key) {
    const char* v = std::getenv(key);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }

  fs::path dir_;
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(LoaderTest, LinesEnterTheEnvironmentVerbatim) {
  using namespace std::string_literals;
  struct Case {
    std::string content;
    std::optional<std::string> want;
  };
  // Quotes, blanks and # stay part of the value. One carriage return is removed at the end of a
  // line, even without a line feed after it, and the last of several equal keys wins. The two
  // nullopt cases leave the variable unset: one names a different variable through its leading
  // blank, the other has a NUL in its value.
  const std::vector<Case> cases = {
      {"TALLIROW_T_A=x=y\n", "x=y"},
      {"TALLIROW_T_A=\n", ""},
      {"TALLIROW_T_A=\"quoted\"\n", "\"quoted\""},
      {"TALLIROW_T_A= v # not a comment \n", " v # not a comment "},
      {"TALLIROW_T_A=crlf\r\n", "crlf"},
      {"TALLIROW_T_A=last-cr\r", "last-cr"},
      {"TALLIROW_T_A=two-cr\r\r\n", "two-cr\r"},
      {"TALLIROW_T_A=no-final-lf", "no-final-lf"},
      {"# comment\n\nTALLIROW_T_A=1\nTALLIROW_T_A=2\n", "2"},
      {"=ignored\nTALLIROW_T_A=after\n", "after"},
      {" TALLIROW_T_A=spaced\n", std::nullopt},
      {"TALLIROW_T_A=nul\0inside\n"s, std::nullopt},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so a value can only come from the load that follows.
    unsetenv("TALLIROW_T_A");
    EXPECT_EQ(Load(c.content), "") << c.content;
    EXPECT_EQ(Env("TALLIROW_T_A"), c.want) << c.content;
  }
  // This name is not cleared in the loop, so the value from the spaced case is still there.
  EXPECT_EQ(Env(" TALLIROW_T_A"), "spaced");
}

TEST_F(LoaderTest, FileWinsOverStartupEnvironmentAndFillsSettings) {
  // MAIN_PORT is also in the file and is replaced; API_KEY_POINT is not, so its value from the
  // environment is used.
  setenv("MAIN_PORT", "1111", 1);
  setenv("API_KEY_POINT", "from-env", 1);
  Load("MAIN_PORT=3333\nSERVER_MODE=release\nCORS_ALLOWED_ORIGINS=http://a,http://b\n");
  EXPECT_EQ(common::Mport, "3333");
  EXPECT_EQ(common::Servermode, "release");
  EXPECT_EQ(common::ApiKeyPoint, "from-env");
  EXPECT_EQ(common::CorsOrigins, "http://a,http://b");
  EXPECT_EQ(common::Jwtsecret, "");
}

TEST_F(LoaderTest, MissingFileLeavesEverySettingEmpty) {
  // Both variables are set, yet their settings stay empty: without the file the environment is not
  // consulted either.
  setenv("API_KEY_POINT", "from-env", 1);
  setenv("TIMEZONE", "Asia/Jakarta", 1);
  std::ostringstream out;
  common::LoadSettings((dir_ / ".env").string(), out);
  EXPECT_EQ(out.str(), "open " + path() + ": no such file or directory\n");
  EXPECT_EQ(common::ApiKeyPoint, "");
  EXPECT_EQ(common::Tz, "");
  EXPECT_EQ(common::Loc, nullptr);
  EXPECT_TRUE(common::Now.IsZero());
  // Without a zone the call returns an error instead of falling back to UTC.
  EXPECT_FALSE(common::NowInLoc().ok());
  EXPECT_EQ(common::NowInLoc().error().message, "time zone is not configured");
}

TEST_F(LoaderTest, DirectoryIsAReadError) {
  // A directory can be opened but not read, hence the "read" message and not the "open" one.
  fs::create_directory(path());
  std::ostringstream out;
  common::LoadSettings(path(), out);
  EXPECT_EQ(out.str(), "read " + path() + ": is a directory\n");
  EXPECT_EQ(common::Loc, nullptr);
}

TEST_F(LoaderTest, LineOfMoreThan64KiBStopsTheLoader) {
  // The limit covers the whole line, so the 13 bytes of the key and its equals sign are taken off:
  // 65,522 x's make a line of 65,535 bytes.
  const std::string longest(65535 - std::string("TALLIROW_T_B=").size(), 'x');
  // 65,535 bytes plus the LF fill the line buffer exactly; one more byte does not fit.
  EXPECT_EQ(Load("MAIN_PORT=9\nTALLIROW_T_B=" + longest + "\n"), "");
  EXPECT_EQ(Env("TALLIROW_T_B")->size(), longest.size());
  EXPECT_EQ(Load("TALLIROW_T_B=" + longest), "");
  // The second file does not name MAIN_PORT; the 9 is still in the environment from the first
  // load.
  EXPECT_EQ(common::Mport, "9");

  unsetenv("TALLIROW_T_B");
  // Each tail adds the one byte too many: before a line feed, at the end of the file, and before a
  // further line that must not be reached.
  for (const std::string tail : {"y\n", "y", "y\nTALLIROW_T_A=late\n"}) {
    unsetenv("MAIN_PORT");
    EXPECT_EQ(Load("MAIN_PORT=9\nTALLIROW_T_B=" + longest + tail),
              "bufio.Scanner: token too long\n");
    EXPECT_EQ(Env("MAIN_PORT"), "9");  // exported before the long line
    EXPECT_EQ(Env("TALLIROW_T_B"), std::nullopt);
    EXPECT_EQ(Env("TALLIROW_T_A"), std::nullopt);
    EXPECT_EQ(common::Mport, "");  // but no setting was read
    EXPECT_EQ(common::Loc, nullptr);
  }
}

TEST_F(LoaderTest, DbDebugModeParsesLikeABoolean) {
  for (const char* yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    Load(std::string("DB_DEBUG_MODE=") + yes + "\n");
    EXPECT_TRUE(common::Dbdebugbool) << yes;
  }
  // Mixed case such as tRUE, a leading blank and words such as yes or on all count as false.
  for (const char* no : {"0", "f", "false", "yes", "on", "tRUE", " true", ""}) {
    Load(std::string("DB_DEBUG_MODE=") + no + "\n");
    EXPECT_FALSE(common::Dbdebugbool) << no;
  }
}

TEST_F(LoaderTest, NumbersAreParsedOnceWithinTheirRangesElseTheirDefaults) {
  struct Case {
    const char* retries;
    const char* backoff;
    long long want_retries, want_backoff_ms;
  };
  // Retries run from 0 to 100 and the backoff from 1 to 10000, both ends included. A number
  // outside gives the default, not the nearest limit: 101 retries become 8, not 100. Text such as
  // "3x" or " 5" gives the default too.
  const Case cases[] = {
      {"", "", 8, 10},         {"0", "1", 0, 1},    {"7", "250", 7, 250},        {"-1", "0", 8, 10},
      {"101", "10001", 8, 10}, {"3x", " 5", 8, 10}, {"100", "10000", 100, 10000}};
  for (const Case& c : cases) {
    Load(std::string("MAIN_DB_TX_RETRIES=") + c.retries +
         "\nMAIN_DB_TX_RETRY_BACKOFF_MS=" + c.backoff + "\n");
    EXPECT_EQ(common::TxRetries, c.retries);  // the text stays as read, for the start-up line
    EXPECT_EQ(common::TxRetryCount, c.want_retries) << c.retries;
    EXPECT_EQ(common::TxRetryBackoffMs, c.want_backoff_ms) << c.backoff;
  }
  // A number whose default is worked out at start is empty when not given.
  Load("HTTP_MAX_CONNECTIONS=300\n");
  EXPECT_EQ(common::HttpMaxConnectionsCount, 300);
  Load("HTTP_MAX_CONNECTIONS=0\n");
  // 0 is treated like a number that was not given.
  EXPECT_EQ(common::HttpMaxConnectionsCount, std::nullopt);
}

TEST(SettingsTable, KeysAreUniqueAndEveryRowIsComplete) {
  std::map<std::string_view, int> seen;
  for (const common::Setting& s : common::Settings()) {
    // The count is 1 when a key is first met; a duplicate would make it 2 and fail.
    EXPECT_EQ(++seen[s.key], 1) << s.key;
    EXPECT_FALSE(s.fallback.empty()) << s.key;
    EXPECT_FALSE(s.meaning.empty()) << s.key;
    if (s.kind == common::Setting::Kind::kNumber) {
      EXPECT_LT(s.low, s.high) << s.key;
      // A number row must have its number member set or be marked worked_out. The fixed default is
      // checked against the range only when number is set.
      EXPECT_TRUE(s.number || s.worked_out) << s.key;
      if (s.number) {
        EXPECT_TRUE(s.fixed >= s.low && s.fixed <= s.high) << s.key;
      }
    }
  }
  std::ostringstream table;
  common::WriteSettingsTable(table);
  EXPECT_NE(table.str().find("MAIN_DB_TX_RETRIES\tnumber 0..100\tplain\t8\t"), std::string::npos);
  EXPECT_NE(table.str().find("JWT_SECRET\ttext\tsecret\tempty\t"), std::string::npos);
}

TEST_F(LoaderTest, TimezoneSetsLocAndNow) {
  // An empty TIMEZONE means UTC, unlike a missing file, which leaves Loc null.
  for (const char* utc : {"", "UTC"}) {
    // Taken before the load, so a Now left over from an earlier load would be smaller and fail the
    // check below.
    const common::Time before = common::Time::Current();
    EXPECT_EQ(Load(std::string("TIMEZONE=") + utc + "\n"), "");
    ASSERT_NE(common::Loc, nullptr) << utc;
    EXPECT_GE(common::Now, before);
    EXPECT_TRUE(common::FormatRFC3339(common::Now, common::Loc).ends_with("Z"));
    EXPECT_TRUE(common::NowInLoc().ok());
  }

  EXPECT_EQ(Load("TIMEZONE=Asia/Jakarta\n"), "");
  ASSERT_NE(common::Loc, nullptr);
  EXPECT_TRUE(common::FormatRFC3339(common::Now, common::Loc).ends_with("+07:00"));
  EXPECT_EQ(common::Tz, "Asia/Jakarta");

  EXPECT_EQ(Load("TIMEZONE=Local\n"), "");
  // Only the presence of a zone is checked, since the offset depends on the machine running the
  // test.
  EXPECT_NE(common::Loc, nullptr);
}

TEST_F(LoaderTest, UnknownTimezoneKeepsSettingsButNoLoc) {
  // The zone error does not undo the settings: MAIN_PORT from the same file still takes effect,
  // and only Loc and Now stay unset.
  EXPECT_EQ(Load("TIMEZONE=Mars/Olympus\nMAIN_PORT=8080\n"), "unknown time zone Mars/Olympus\n");
  EXPECT_EQ(common::Tz, "Mars/Olympus");
  EXPECT_EQ(common::Mport, "8080");
  EXPECT_EQ(common::Loc, nullptr);
  EXPECT_TRUE(common::Now.IsZero());

  // A name containing ".." is refused as malformed, with a different message from a well-formed
  // but unknown zone.
  EXPECT_EQ(Load("TIMEZONE=../../etc/passwd\n"), "time: invalid location name\n");
  EXPECT_EQ(common::Loc, nullptr);
}

}  // namespace
