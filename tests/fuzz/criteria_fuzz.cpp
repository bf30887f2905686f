// Reads arbitrary bytes as the criteria string of the equipment and user lists. Request
// text may only reach the database as bound values: the SQL built must be made of the
// fixed condition and ordering fragments alone, with one value per placeholder.
#include <date/tz.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "model/alat_filter.h"
#include "model/users_criteria.h"

namespace {

bool OneOf(std::string_view s, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), s) != allowed.end();
}

// `where` is "" or " WHERE " followed by allowed conditions joined by " AND ".
void CheckWhere(std::string_view where, std::size_t params,
                std::initializer_list<std::string_view> conditions) {
  std::size_t count = 0;
  if (!where.empty()) {
    constexpr std::string_view kWhere = " WHERE ";
    if (where.substr(0, kWhere.size()) != kWhere) __builtin_trap();
    std::string_view rest = where.substr(kWhere.size());
    // Splitting is unambiguous because no allowed condition contains " AND ". A trailing " AND "
    // leaves an empty last piece, which is not on the list and traps.
    for (;;) {
      const std::size_t at = rest.find(" AND ");
      if (!OneOf(rest.substr(0, at), conditions)) __builtin_trap();
      ++count;
      if (at == std::string_view::npos) break;
      rest.remove_prefix(at + 5);
    }
  }
  // Each allowed condition holds exactly one "?", so counting conditions counts placeholders: "
  // WHERE comp_id = ? AND outlet_id = ?" gives 2 and needs two values. An empty clause needs none.
  if (count != params) __builtin_trap();
}

void CheckAlat(std::string_view filter, const date::time_zone* zone) {
  const auto query = model::ParseAlatFilter(filter, zone);
  if (!query.ok()) return;
  CheckWhere(query->where, query->params.size(),
             {"nama LIKE ?", "comp_id = ?", "outlet_id = ?", "created_at >= ?", "created_at <= ?"});
  const std::string_view order = query->order_by;
  if (!order.empty()) {
    constexpr std::string_view kOrder = " ORDER BY ";
    if (order.substr(0, kOrder.size()) != kOrder) __builtin_trap();
    std::string_view rest = order.substr(kOrder.size());
    // Column names hold no blank, so the first one ends the column. A second sort key traps as
    // well, since "ASC, nama DESC" is not a plain direction.
    const std::size_t blank = rest.find(' ');
    if (!OneOf(rest.substr(0, blank), {"id", "comp_id", "outlet_id", "nama", "ket", "harga", "stok",
                                       "created_by", "created_at", "updated_at"}) ||
        blank == std::string_view::npos || !OneOf(rest.substr(blank + 1), {"ASC", "DESC"})) {
      __builtin_trap();
    }
  }
}

void CheckUsers(std::string_view filter) {
  const auto users = model::InterpretUsersCriteria(filter);
  CheckWhere(users.where, users.params.size(),
             {"\"user\".level_id = ?", "LOWER(\"user\".user_nama) LIKE ? ESCAPE '!'"});
  const std::string_view order = users.order_by;
  const std::size_t blank = order.rfind(' ');
  // Unlike the equipment list, this ordering carries no " ORDER BY " prefix and may not be empty.
  // The npos test has to come first, because npos + 1 wraps to 0 and would compare the whole text.
  if (blank == std::string_view::npos || !OneOf(order.substr(blank + 1), {"asc", "desc"}) ||
      !OneOf(
          order.substr(0, blank),
          {"\"user\".user_id", "\"user\".user_nama", "\"user\".user_email", "\"user\".user_votes",
           "\"user\".photo", "\"user\".time_vote", "\"user\".id_tmp_email", "\"user\".last_ip",
           "\"user\".level_id", "level.level_name"})) {
    __builtin_trap();
  }
}

// The search pattern keeps "%" at both ends, and every "!" of the value comes doubled.
void CheckPattern(std::string_view value) {
  const std::string pattern = model::NameSearchPattern(value);
  // The length test is needed because a lone "%" would pass as both ends; an empty value must
  // still give "%%".
  if (pattern.size() < 2 || pattern.front() != '%' || pattern.back() != '%') __builtin_trap();
  const std::string_view inner = std::string_view(pattern).substr(1, pattern.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != '!') continue;
    if (i + 1 >= inner.size() || inner[i + 1] != '!') __builtin_trap();
    // Skips the second "!" so that pairs do not overlap: "!!!" passes at 0 and traps at 2. An
    // unpaired one would escape the character after it, even the closing "%".
    ++i;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  CheckAlat(text, nullptr);
  // Looked up once and reused for later inputs; the call above covers the null zone.
  static const date::time_zone* const jakarta = date::locate_zone("Asia/Jakarta");
  CheckAlat(text, jakarta);
  CheckUsers(text);
  CheckPattern(text);
  return 0;
}
