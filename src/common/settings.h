#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/time.h"

namespace date {
class time_zone;
}

// Process-wide settings, declared in settings_table.inc. Written once by InitFunction before
// anything else runs; read-only afterwards, so readers need no lock.
namespace common {

// The settings' globals, each declared by its row of settings_table.inc (which gives its
// key, default and meaning): a text, a flag, or a number's text and its parsed value.
#define SETTING_TEXT(global, key, fallback, meaning) inline std::string global;
#define SETTING_SECRET(global, key, fallback, meaning) inline std::string global;
#define SETTING_FLAG(global, key, meaning) inline bool global = false;
#define SETTING_NUMBER(text, value, key, low, high, fallback, meaning) \
  inline std::string text;                                             \
  inline long long value = fallback;
#define SETTING_NUMBER_OR(text, value, key, low, high, fallback, meaning) \
  inline std::string text;                                                \
  inline std::optional<long long> value;
#include "common/settings_table.inc"
#undef SETTING_TEXT
#undef SETTING_SECRET
#undef SETTING_FLAG
#undef SETTING_NUMBER
#undef SETTING_NUMBER_OR

// One row of the table, for the code that goes through every setting.
struct Setting {
  enum class Kind { kText, kFlag, kNumber };
  std::string_view key;
  Kind kind = Kind::kText;
  bool secret = false;                             // logged only as (set) or (empty)
  std::string_view fallback;                       // the default, in words
  std::string_view meaning;                        // one line
  std::string* text = nullptr;                     // kText and kNumber: as read
  bool* flag = nullptr;                            // kFlag
  long long low = 0, high = 0;                     // kNumber: the range taken
  long long* number = nullptr;                     // kNumber with a fixed default...
  long long fixed = 0;                             // ...which is this
  std::optional<long long>* worked_out = nullptr;  // kNumber whose reader has the default
};

// Every setting, in the order of settings_table.inc.
std::span<const Setting> Settings();

// The table as tab-separated lines (key, kind, logged, default, meaning) for the tests that
// compare it with .env.example and the man page; `tallirow --settings-table` prints it.
void WriteSettingsTable(std::ostream& out);

// Parses every number setting's text again into its value. The loader does it once; a test
// that changes a number's text calls it after.
void ParseNumbers();

// The configured zone; null until InitFunction loaded it (unknown zone, missing .env).
inline const date::time_zone* Loc = nullptr;
// The start-up moment in Loc; the zero time when Loc could not be set.
inline Time Now = Time::Zero();

// Loads ".env" from the working directory into the environment and fills the settings.
// Its own errors go to standard output as one line each; it never ends the process.
void InitFunction();

// InitFunction's work on any file, writing its error lines to `out`. Resets every setting,
// Loc and Now first, so it can run more than once (tests).
void LoadSettings(const std::string& path, std::ostream& out);

// The current instant, for stamping in Loc; fails while Loc is unset (the loader stopped
// early), so that a request can fail instead of stamping a time in no zone.
Result<Time> NowInLoc();

}  // namespace common
