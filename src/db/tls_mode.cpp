/*
 * Converts between TLS mode names and TlsMode through one table, so both directions agree.
 */
#include <array>
#include <utility>

#include "db/db.h"

namespace db {
namespace {

constexpr std::array<std::pair<std::string_view, TlsMode>, 4> kModes{{
    {"disable", TlsMode::kDisable},
    {"require", TlsMode::kRequire},
    {"verify-ca", TlsMode::kVerifyCa},
    {"verify-full", TlsMode::kVerifyFull},
}};

}  // namespace

std::optional<TlsMode> ParseTlsMode(std::string_view text) {
  // An unset mode means no TLS rather than an error.
  if (text.empty()) return TlsMode::kDisable;
  for (const auto& [name, mode] : kModes) {
    if (text == name) return mode;
  }
  // Names match exactly, so "Require" ends here.
  return std::nullopt;
}

std::string_view TlsModeName(TlsMode mode) {
  for (const auto& [name, m] : kModes) {
    if (m == mode) return name;
  }
  // Reached just for a value that is not in the table.
  return "disable";
}

}  // namespace db
