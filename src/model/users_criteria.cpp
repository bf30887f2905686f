/*
 * Turns a criteria string into the WHERE text, values and ordering of the user list. The string is
 * cut at commas into items and each item at colons; conditions are collected first and joined at
 * the end. Columns and directions are looked up and replaced by constants, while search and level
 * values leave as parameters. Conditions and parameters must be added in the same order.
 */
#include "model/users_criteria.h"

#include <optional>

#include "common/text.h"
#include "helpers/strconv.h"

namespace model {

namespace {

// Yields at least one part, an empty one for empty text, so parts[0] exists. The parts are views
// into `text` and must not outlive it.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t at = text.find(sep, start);
    // Without a further separator `at` is npos, and substr cuts the oversized length to the rest
    // of the text.
    parts.push_back(text.substr(start, at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// The list's columns as the ordering may name them, with their qualified SQL names.
std::optional<std::string_view> OrderColumn(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kColumns[] = {
      {"user_id", "\"user\".user_id"},
      {"user_nama", "\"user\".user_nama"},
      {"user_email", "\"user\".user_email"},
      {"user_votes", "\"user\".user_votes"},
      {"photo", "\"user\".photo"},
      {"time_vote", "\"user\".time_vote"},
      {"id_tmp_email", "\"user\".id_tmp_email"},
      {"last_ip", "\"user\".last_ip"},
      {"level_id", "\"user\".level_id"},
      {"level_name", "level.level_name"},
  };
  for (const auto& [key, sql] : kColumns) {
    if (key == name) return sql;
  }
  return std::nullopt;
}

std::optional<std::string_view> OrderDirection(std::string_view text) {
  const std::string lower = common::ToLower(text);
  if (lower == "asc") return "asc";
  if (lower == "desc") return "desc";
  return std::nullopt;
}

// A level given as a decimal integer is compared as one; any other text as text.
db::Value LevelValue(std::string_view text) {
  auto n = helpers::Atoi(text);
  return n.ok() ? db::Value(*n) : db::Text(text);
}

}  // namespace

std::string NameSearchPattern(std::string_view value) {
  std::string pattern = "%";
  for (const char ch : common::ToLower(value)) {
    // The value "A!b" gives "%a!!b%".
    if (ch == '!') pattern += '!';
    pattern += ch;
  }
  pattern += '%';
  return pattern;
}

UsersListFilter InterpretUsersCriteria(std::string_view filter) {
  UsersListFilter out;
  std::vector<std::string> conditions;
  std::optional<std::string> search;
  for (const std::string_view piece : Split(filter, ',')) {
    const auto parts = Split(piece, ':');
    // Skips items without a colon, including the single empty item of an empty filter.
    if (parts.size() < 2) continue;
    const std::string_view key = parts[0];
    if (key == "search") {
      search = NameSearchPattern(parts[1]);
    } else if (key == "level_id") {
      conditions.emplace_back("\"user\".level_id = ?");
      out.params.push_back(LevelValue(parts[1]));
    } else if (key == "order" && parts.size() == 3) {
      const auto column = OrderColumn(parts[1]);
      const auto direction = OrderDirection(parts[2]);
      // An order with an unknown column or direction leaves the previous ordering in place; of
      // several valid ones the last wins.
      if (column && direction) out.order_by = std::string(*column) + " " + std::string(*direction);
    }
  }
  // Added after the loop so that one search remains and its value follows the level values:
  // "search:ab,level_id:2" binds 2, then "%ab%".
  if (search) {
    conditions.emplace_back("LOWER(\"user\".user_nama) LIKE ? ESCAPE '!'");
    out.params.emplace_back(std::move(*search));
  }
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    out.where += i == 0 ? " WHERE " : " AND ";
    out.where += conditions[i];
  }
  return out;
}

}  // namespace model
