#include "model/alat_filter.h"

#include <array>

#include "common/text.h"
#include "helpers/strconv.h"

namespace model {

namespace {

// The columns of the list's select list: the only names an order item may bring into SQL.
constexpr std::array<std::string_view, 10> kOrderColumns = {
    "id",    "comp_id", "outlet_id",  "nama",       "ket",
    "harga", "stok",    "created_by", "created_at", "updated_at"};

std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(sep, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

constexpr common::DateTimeForm kFilterDateForm = {
    .trim_blanks = true,
    .short_month_day = true,
    .date_only = true,
    .separators = " T",
    .short_hour = true,
    .hour_only = true,
    .zone_offset = false,
    .years = common::DateTimeForm::Years::kFrom1,
};

std::optional<std::string> Direction(std::string_view text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower.empty() || lower == "asc") return "ASC";
  if (lower == "desc") return "DESC";
  return std::nullopt;
}

bool IsOrderColumn(std::string_view column) {
  for (std::string_view known : kOrderColumns) {
    if (column == known) return true;
  }
  return false;
}

common::Error BadValue(std::string_view key, std::string_view value) {
  return common::Error{"cannot convert " + std::string(key) + " value \"" + std::string(value) +
                       "\""};
}

}  // namespace

std::optional<std::int64_t> ParseFilterInteger(std::string_view text) {
  auto n = helpers::Atoi(common::Trim(text));
  if (!n.ok()) return std::nullopt;
  return *n;
}

std::optional<common::Time> ParseFilterDate(std::string_view text, const date::time_zone* zone) {
  return common::ParseDateTime(text, kFilterDateForm, zone);
}

common::Result<AlatListQuery> ParseAlatFilter(std::string_view filter,
                                              const date::time_zone* zone) {
  AlatListQuery query;
  std::vector<std::string_view> conditions;
  std::string_view order_column, order_direction;
  bool has_order = false;
  for (std::string_view item : Split(filter, ',')) {
    const auto parts = Split(item, ':');
    if (parts.size() < 2) continue;
    const std::string_view key = parts[0];
    const std::string_view value = parts[1];
    if (key == "search") {
      conditions.push_back("nama LIKE ?");
      query.params.emplace_back("%" + std::string(value) + "%");
      query.has_search = true;
    } else if (key == "comp_id" || key == "outlet_id") {
      const auto n = ParseFilterInteger(value);
      if (!n) return BadValue(key, value);
      conditions.push_back(key == "comp_id" ? "comp_id = ?" : "outlet_id = ?");
      query.params.emplace_back(*n);
    } else if (key == "start_date" || key == "end_date") {
      const auto t = ParseFilterDate(value, zone);
      if (!t) return BadValue(key, value);
      conditions.push_back(key == "start_date" ? "created_at >= ?" : "created_at <= ?");
      query.params.emplace_back(*t);
    } else if (key == "order" && parts.size() >= 3) {
      order_column = value;
      order_direction = parts[2];
      has_order = true;
    }
  }
  // The last order item names the ordering; it is used only when it passes the checks.
  if (has_order && IsOrderColumn(order_column)) {
    if (const auto direction = Direction(order_direction)) {
      query.order_by = " ORDER BY " + std::string(order_column) + " " + *direction;
    }
  }
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    query.where += i == 0 ? " WHERE " : " AND ";
    query.where += conditions[i];
  }
  return query;
}

}  // namespace model
