// Typed reads of a fetched cell. The conversions and their error texts follow the scan
// rules that clients of this API have always seen: a numeric text converts, a fraction
// does not become an integer, NULL converts to nothing.
#include <charconv>
#include <limits>
#include <system_error>

#include "db/db.h"
#include "db/value_text.h"

namespace db {
namespace {

// Names the Go type a value would have there, since the error texts quote Go types; a string cell
// reads as []uint8. The case numbers are positions in the Value variant, so reordering its
// alternatives would misname types without a compile error.
std::string GoTypeName(const Value& v) {
  switch (v.index()) {
    case 0:
      return "<nil>";
    case 1:
      return "int64";
    case 2:
      return "uint64";
    case 3:
      return "float64";
    case 4:
      return "[]uint8";
    default:
      return "time.Time";
  }
}

// Escapes only the double quote and the backslash; control characters and other bytes pass through
// unchanged.
std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// "converting driver.Value type string ("x") to a int64: invalid syntax"
std::string ConvertFailure(const Value& v, std::string_view target, std::string_view why) {
  return "converting driver.Value type " + GoTypeName(v) + " (" + Quoted(CellText(v)) + ") to a " +
         std::string(target) + ": " + std::string(why);
}

// Used where no conversion is attempted at all, so the text names the two types and leaves out the
// cell's content.
std::string Unsupported(const Value& v, std::string_view target) {
  return "unsupported Scan, storing driver.Value type " + GoTypeName(v) + " into type *" +
         std::string(target);
}

// Returns nullopt on success and the error text otherwise. After a failure out may already hold a
// parsed prefix, 12 for "12abc", so callers must ignore it.
template <class T>
std::optional<std::string> ParseInteger(std::string_view s, T& out, std::string_view target,
                                        const Value& v) {
  // from_chars does not accept a leading plus sign, so "+7" is parsed as "7".
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec == std::errc::result_out_of_range) return ConvertFailure(v, target, "value out of range");
  // Parsing stops at the first character that does not fit, so the end check is what rejects
  // "12abc" and "3.5".
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) {
    return ConvertFailure(v, target, "invalid syntax");
  }
  return std::nullopt;
}

// Integer conversion shared by Int and Uint: direct for integers, through the text form
// otherwise, so 3.0 converts and 3.5 does not.
template <class T>
std::optional<std::string> ToInteger(const Value& v, std::string_view target, T& out) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    // Same wording as the text path gives for "-1": from_chars takes no minus sign for an unsigned
    // type.
    if (std::is_unsigned_v<T> && *i < 0) return ConvertFailure(v, target, "invalid syntax");
    out = static_cast<T>(*i);
    return std::nullopt;
  }
  if (const auto* u = std::get_if<std::uint64_t>(&v)) {
    // For int64 the limit is 9223372036854775807, and one more is refused instead of wrapping
    // negative. For uint64 the test can't be true.
    if (*u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return ConvertFailure(v, target, "value out of range");
    }
    out = static_cast<T>(*u);
    return std::nullopt;
  }
  // Must come before the text fallback, which is meant for doubles and strings. NULL does not get
  // here because Int and Uint reject it first.
  if (std::holds_alternative<common::Time>(v)) return Unsupported(v, target);
  return ParseInteger(CellText(v), out, target, v);
}

}  // namespace

// Builds one Row per index over the same shared block. The block must not be null, as it is
// dereferenced at once.
ResultSet ResultOf(std::shared_ptr<const RowBlock> block) {
  ResultSet out{.columns = block->columns, .rows = {}};
  out.rows.reserve(block->rows);
  for (std::size_t r = 0; r < block->rows; ++r) out.rows.emplace_back(block, r);
  return out;
}

common::Error Row::ScanError(std::size_t i, std::string_view what) const {
  std::string name;
  // An index past the last column leaves the name empty, so the out of range error itself can be
  // built: column index 9, name "".
  if (i < block_->columns.size()) name = block_->columns[i];
  return {"sql: Scan error on column index " + std::to_string(i) + ", name " + Quoted(name) + ": " +
              std::string(what),
          common::ErrorKind::kGeneric};
}

common::Result<std::int64_t> Row::Int(std::size_t i) const {
  // The bounds check comes first because IsNull and Raw are then called with this index.
  if (i >= size()) return ScanError(i, "column index out of range");
  if (IsNull(i)) return ScanError(i, "converting NULL to int64 is unsupported");
  std::int64_t out = 0;
  if (auto err = ToInteger(Raw(i), "int64", out)) return ScanError(i, *err);
  return out;
}

common::Result<std::uint64_t> Row::Uint(std::size_t i) const {
  if (i >= size()) return ScanError(i, "column index out of range");
  if (IsNull(i)) return ScanError(i, "converting NULL to uint64 is unsupported");
  std::uint64_t out = 0;
  if (auto err = ToInteger(Raw(i), "uint64", out)) return ScanError(i, *err);
  return out;
}

common::Result<double> Row::Double(std::size_t i) const {
  if (i >= size()) return ScanError(i, "column index out of range");
  const Value& v = Raw(i);
  if (IsNull(i)) return ScanError(i, "converting NULL to float64 is unsupported");
  if (const auto* d = std::get_if<double>(&v)) return *d;
  // Integers beyond 2^53 in magnitude may round to a neighbouring double; no error is reported.
  if (const auto* n = std::get_if<std::int64_t>(&v)) return static_cast<double>(*n);
  if (const auto* u = std::get_if<std::uint64_t>(&v)) return static_cast<double>(*u);
  if (std::holds_alternative<common::Time>(v)) return ScanError(i, Unsupported(v, "float64"));
  // NULL, both integer types, double and time have been handled above, so only a string is left; a
  // further alternative in Value would make this get throw.
  const std::string& s = std::get<std::string>(v);
  double out = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec == std::errc::result_out_of_range) {
    return ScanError(i, ConvertFailure(v, "float64", "value out of range"));
  }
  if (ec != std::errc() || end != s.data() + s.size()) {
    return ScanError(i, ConvertFailure(v, "float64", "invalid syntax"));
  }
  return out;
}

// Any cell but NULL succeeds here, numbers and times included, through the same CellText form the
// error messages quote.
common::Result<std::string> Row::Text(std::size_t i) const {
  if (i >= size()) return ScanError(i, "column index out of range");
  if (IsNull(i)) return ScanError(i, "converting NULL to string is unsupported");
  return CellText(Raw(i));
}

// Accepts only a cell that already holds a time; text is not parsed. NULL has no check of its own
// and ends in the unsupported error, with <nil> as the source type.
common::Result<common::Time> Row::Time(std::size_t i) const {
  if (i >= size()) return ScanError(i, "column index out of range");
  if (const auto* t = std::get_if<common::Time>(&Raw(i))) return *t;
  return ScanError(i, Unsupported(Raw(i), "time.Time"));
}

// Gives 0 for every failure of Int: NULL, a bad index or text such as "abc". A caller that must
// tell these from a stored 0 needs Int or OptInt.
std::int64_t Row::IntOr0(std::size_t i) const {
  auto v = Int(i);
  return v.ok() ? *v : 0;
}

std::string Row::TextOrEmpty(std::size_t i) const {
  auto v = Text(i);
  return v.ok() ? std::move(v).value() : std::string();
}

// An empty result does not prove the cell was NULL, since conversion and index errors are dropped
// as well.
std::optional<std::int64_t> Row::OptInt(std::size_t i) const {
  auto v = Int(i);
  return v.ok() ? std::optional<std::int64_t>(*v) : std::nullopt;
}

std::optional<common::Time> Row::OptTime(std::size_t i) const {
  auto v = Time(i);
  return v.ok() ? std::optional<common::Time>(*v) : std::nullopt;
}

}  // namespace db
