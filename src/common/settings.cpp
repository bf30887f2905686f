/*
 * Loads the process-wide settings from an env file and the environment and parses them into typed
 * globals. Each row of settings_table.inc becomes a Setting with pointers to that row's globals,
 * and resetting, loading, number parsing and listing all loop over these rows. A load runs in a
 * fixed order: reset, export the file, copy the variables, parse the numbers, resolve the zone,
 * then set Loc and Now. A file error or an unknown zone writes one line and stops the load there,
 * so Loc stays null and NowInLoc fails.
 */
#include "common/settings.h"

#include <date/tz.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string_view>
#include <vector>

#include "common/env_reader.h"

namespace common {
namespace {

// The system's reason for a failure, worded like "no such file or directory".
std::string Reason(int err) {
  std::string text = std::strerror(err);
  // std::tolower is undefined for negative values other than EOF, and a plain char above 0x7F can
  // be negative, hence the cast.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

using UniqueFile = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

// Each row of settings_table.inc as a Setting.
#define SETTING_TEXT(global, key_, fallback_, meaning_) \
  {.key = key_, .fallback = fallback_, .meaning = meaning_, .text = &global},
#define SETTING_SECRET(global, key_, fallback_, meaning_) \
  {.key = key_, .secret = true, .fallback = fallback_, .meaning = meaning_, .text = &global},
#define SETTING_FLAG(global, key_, meaning_) \
  {.key = key_,                              \
   .kind = Setting::Kind::kFlag,             \
   .fallback = "false",                      \
   .meaning = meaning_,                      \
   .flag = &global},
// The default serves twice: #fallback_ keeps it as written for the listing and .fixed holds its
// value, so a row with 30 gives "30" and 30.
#define SETTING_NUMBER(text_, value_, key_, low_, high_, fallback_, meaning_) \
  {.key = key_,                                                               \
   .kind = Setting::Kind::kNumber,                                            \
   .fallback = #fallback_,                                                    \
   .meaning = meaning_,                                                       \
   .text = &text_,                                                            \
   .low = low_,                                                               \
   .high = high_,                                                             \
   .number = &value_,                                                         \
   .fixed = fallback_},
// Here fallback_ is only text for the listing; .number stays null and a missing value reaches the
// reader as nullopt.
#define SETTING_NUMBER_OR(text_, value_, key_, low_, high_, fallback_, meaning_) \
  {.key = key_,                                                                  \
   .kind = Setting::Kind::kNumber,                                               \
   .fallback = fallback_,                                                        \
   .meaning = meaning_,                                                          \
   .text = &text_,                                                               \
   .low = low_,                                                                  \
   .high = high_,                                                                \
   .worked_out = &value_},

const std::vector<Setting>& Rows() {
  // Built on the first call, so the rows do not depend on the order in which static objects are
  // initialized.
  static const std::vector<Setting> rows = {
#include "common/settings_table.inc"
  };
  return rows;
}

#undef SETTING_TEXT
#undef SETTING_SECRET
#undef SETTING_FLAG
#undef SETTING_NUMBER
#undef SETTING_NUMBER_OR

// The text's whole decimal number when it lies from low to high.
std::optional<long long> WholeNumber(const std::string& text, long long low, long long high) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // ec refuses empty, non-numeric and overflowing text, ptr refuses a tail as in "12x". from_chars
  // takes a leading minus but neither a plus nor spaces.
  if (ec != std::errc() || ptr != end || value < low || value > high) return std::nullopt;
  return value;
}

// Empty text never parses as a number, so clearing the texts before ParseNumbers puts each number
// back to its default or to nullopt.
void ResetSettings() {
  for (const Setting& s : Rows()) {
    if (s.text) s.text->clear();
    if (s.flag) *s.flag = false;
  }
  ParseNumbers();
  Loc = nullptr;
  Now = Time::Zero();
}

std::string GetEnv(const char* key) {
  // An unset variable and an empty one look the same to the callers.
  const char* v = std::getenv(key);
  return v ? v : "";
}

// Only these exact spellings are true; "yes", "tRUE" and an empty value give false.
bool ParseBool(std::string_view s) {
  return s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True";
}

// Reads the file's lines into the environment; the error text if reading failed.
std::optional<std::string> ExportEnvFile(const std::string& path) {
  // The "e" in the mode opens the file close-on-exec, so programs started later do not inherit it.
  UniqueFile file(std::fopen(path.c_str(), "re"), &std::fclose);
  if (!file) return "open " + path + ": " + Reason(errno);
  EnvLineReader reader([&](char* buf, std::size_t cap) -> Result<std::size_t> {
    const std::size_t n = std::fread(buf, 1, cap, file.get());
    // fread returns 0 both at the end of the file and on failure; only ferror tells them apart.
    if (n == 0 && std::ferror(file.get())) return Error{"read " + path + ": " + Reason(errno)};
    return n;
  });
  while (const auto line = reader.Next()) {
    // The environment refuses some names (an empty one); such lines are dropped silently.
    if (const auto pair = SplitEnvLine(*line)) (void)SetEnv(pair->first, pair->second);
  }
  return reader.error();
}

// The zone TIMEZONE names, or the error text.
Result<const date::time_zone*> LoadZone(const std::string& name) {
  try {
    if (name.empty() || name == "UTC") return UTCZone();
    if (name == "Local") return LocalZone();
    // Only names inside the zone database: no absolute paths, no way out of it.
    if (name.front() == '/' || name.front() == '\\' || name.find("..") != std::string::npos) {
      return Error{"time: invalid location name"};
    }
    return date::locate_zone(name);
  } catch (const std::exception&) {
    // locate_zone throws for a name it does not know; the exception becomes an error so that a bad
    // name cannot end the process.
    return Error{"unknown time zone " + name};
  }
}

}  // namespace

void LoadSettings(const std::string& path, std::ostream& out) {
  // Resetting comes before the first early return, so a failed load leaves defaults and not values
  // from an earlier load.
  ResetSettings();
  if (const auto error = ExportEnvFile(path)) {
    out << *error << std::endl;
    return;
  }
  // Values are taken from the environment, not from the file's lines, so a variable set outside
  // the file counts too.
  for (const Setting& s : Rows()) {
    const std::string value = GetEnv(std::string(s.key).c_str());
    if (s.flag) *s.flag = ParseBool(value);
    if (s.text) *s.text = value;
  }
  ParseNumbers();
  const Result<const date::time_zone*> zone = LoadZone(Tz);
  if (!zone.ok()) {
    out << zone.error().message << std::endl;
    return;
  }
  Loc = *zone;
  Now = Time::Current();
}

void InitFunction() { LoadSettings(".env", std::cout); }

std::span<const Setting> Settings() { return Rows(); }

void ParseNumbers() {
  for (const Setting& s : Rows()) {
    if (s.kind != Setting::Kind::kNumber) continue;
    const std::optional<long long> value = WholeNumber(*s.text, s.low, s.high);
    // A number outside its range is not clamped: with a range of 1 to 10 and a default of 5, "11"
    // gives 5.
    if (s.number) *s.number = value.value_or(s.fixed);
    if (s.worked_out) *s.worked_out = value;
  }
}

void WriteSettingsTable(std::ostream& out) {
  for (const Setting& s : Rows()) {
    out << s.key << '\t';
    if (s.kind == Setting::Kind::kNumber) {
      out << "number " << s.low << ".." << s.high;
    } else {
      out << (s.kind == Setting::Kind::kFlag ? "flag" : "text");
    }
    // Prints only what the row declares, never the current value, so a secret's content does not
    // appear here.
    out << '\t' << (s.secret ? "secret" : "plain") << '\t' << s.fallback << '\t' << s.meaning
        << '\n';
  }
}

Result<Time> NowInLoc() {
  if (Loc == nullptr) return Error{"time zone is not configured"};
  return Time::Current();
}

}  // namespace common
