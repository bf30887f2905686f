/*
 * Turns a JSON body into a flat list of its top-level members and converts them to typed values.
 * ParseBodyObject drives an event parser whose handler records keys, kinds and scalar text at
 * depth one; deeper values are parsed for syntax and then forgotten. AssignMembers pairs members
 * with field names, and each Decode overload converts one member, returning nullopt on success and
 * an error text otherwise. A JSON null is no error: it leaves a plain target as it was and empties
 * an optional one.
 */
#include "json/bind.h"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <limits>

#include "common/text.h"

namespace json {

namespace {

using Kind = Member::Kind;
using boost::json::error_code;
using boost::json::string_view;

// SAX handler that keeps only what binding needs: the kind of the top-level value and,
// when it is an object, each member's key, kind and scalar text.
class TopLevelHandler {
 public:
  // basic_parser requires these four limits from its handler. The largest size_t in effect
  // switches them off, so the length of the body is the only bound on sizes here.
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code&) { return Open(Kind::kArray); }
  bool on_array_end(std::size_t, error_code&) { return Close(); }
  bool on_object_begin(error_code&) { return Open(Kind::kObject); }
  bool on_object_end(std::size_t, error_code&) { return Close(); }
  bool on_string_part(string_view s, std::size_t, error_code&) { return Text(s); }
  bool on_string(string_view s, std::size_t, error_code&) { return Scalar(Kind::kString, s); }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    // Long keys arrive in pieces, which gather in `key_` until on_key brings the last one. Keys of
    // nested objects come at depth 2 or more and are skipped.
    if (depth_ == 1) key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    if (depth_ == 1) {
      key_.append(s.data(), s.size());
      // The member is added before its value is known; kNull holds the place until the value's
      // event fills in members_.back().
      members_.push_back({std::move(key_), Kind::kNull, {}});
      // A moved-from string has unspecified content, so it is cleared before the next key is
      // appended.
      key_.clear();
    }
    return true;
  }
  bool on_number_part(string_view s, error_code&) { return Text(s); }
  // The parsed number is ignored and its source text kept, so that DecodeInteger can convert it at
  // the target's own width without passing through a double.
  bool on_int64(std::int64_t, string_view s, error_code&) { return Scalar(Kind::kNumber, s); }
  bool on_uint64(std::uint64_t, string_view s, error_code&) { return Scalar(Kind::kNumber, s); }
  bool on_double(double, string_view s, error_code&) { return Scalar(Kind::kNumber, s); }
  bool on_bool(bool b, error_code&) { return Scalar(Kind::kBool, b ? "true" : "false"); }
  bool on_null(error_code&) { return Scalar(Kind::kNull, {}); }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

  Kind top() const { return top_; }
  std::vector<Member>& members() { return members_; }

 private:
  bool Open(Kind kind) {
    if (depth_ == 0) top_ = kind;
    // Must run before the depth rises. In {"a":[1]} the "[" arrives at depth 1 and marks "a" as an
    // array; the 1 arrives at depth 2 and is ignored.
    if (InMember()) members_.back().kind = kind;
    ++depth_;
    return true;
  }
  // Whether a value event belongs to a member of the top-level object (and not to an
  // element of a top-level array).
  bool InMember() const { return depth_ == 1 && top_ == Kind::kObject; }
  bool Close() {
    --depth_;
    return true;
  }
  bool Text(string_view s) {
    if (InMember()) members_.back().text.append(s.data(), s.size());
    return true;
  }
  bool Scalar(Kind kind, string_view s) {
    if (depth_ == 0) top_ = kind;
    if (InMember()) {
      members_.back().kind = kind;
      // Appends rather than assigns, because Text may already have stored the earlier pieces of a
      // long string or number.
      members_.back().text.append(s.data(), s.size());
    }
    return true;
  }

  std::size_t depth_ = 0;
  Kind top_ = Kind::kNull;
  std::string key_;
  std::vector<Member> members_;
};

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "bool";
    case Kind::kNumber:
      return "number";
    case Kind::kString:
      return "string";
    case Kind::kObject:
      return "object";
    case Kind::kArray:
      return "array";
  }
  return "value";
}

std::string Mismatch(const Member& m, std::string_view field, std::string_view type) {
  std::string what = KindName(m.kind);
  // Only numbers are quoted in the message, as in "number 1.5"; string contents are left out.
  if (m.kind == Kind::kNumber) what += " " + m.text;
  return "json: cannot unmarshal " + what + " into field \"" + std::string(field) + "\" of type " +
         std::string(type);
}

// Letter case folded the way key matching needs it: ASCII, plus the two non-ASCII
// letters that fold onto ASCII ones (long s and the Kelvin sign).
std::string FoldKey(std::string_view key) {
  std::string out;
  for (std::size_t i = 0; i < key.size(); ++i) {
    // Two bytes become one letter, so the index moves on once more. compare clamps at the end of
    // the key, so a cut-off sequence just fails to match and is copied bytewise.
    if (key.compare(i, 2, "\xC5\xBF") == 0) {
      out.push_back('s');
      ++i;
    } else if (key.compare(i, 3, "\xE2\x84\xAA") == 0) {
      out.push_back('k');
      i += 2;
    } else {
      out.push_back(common::AsciiLower(key[i]));
    }
  }
  return out;
}

template <class Int>
std::optional<std::string> DecodeInteger(const Member& m, std::string_view field, Int& out,
                                         std::string_view type) {
  if (m.kind == Kind::kNull) return std::nullopt;
  if (m.kind != Kind::kNumber) return Mismatch(m, field, type);
  Int value{};
  const char* end = m.text.data() + m.text.size();
  const auto [ptr, ec] = std::from_chars(m.text.data(), end, value);
  // The whole text has to be consumed: 1.5 stops at the "." and 1e3 at the "e", so both are
  // refused, as are a value too big for Int and a minus sign for an unsigned one. `out` is written
  // only after this check.
  if (ec != std::errc{} || ptr != end) return Mismatch(m, field, type);
  out = value;
  return std::nullopt;
}

}  // namespace

common::Result<std::vector<Member>> ParseBodyObject(std::string_view body) {
  // Also true for a body of no bytes at all, so empty and blank bodies get the same message
  // instead of a parser error.
  if (std::all_of(body.begin(), body.end(),
                  [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; })) {
    return common::Error{"invalid request: empty JSON body"};
  }
  boost::json::parse_options options;
  // Nesting deeper than this is reported as a parse error.
  options.max_depth = 1000;
  // Bytes that are not valid UTF-8 pass through into keys and string values, so users of the
  // members cannot rely on the encoding.
  options.allow_invalid_utf8 = true;
  boost::json::basic_parser<TopLevelHandler> parser(options);
  error_code ec;
  // The false says that no more input follows, which makes a document cut off halfway an error
  // instead of a pause.
  parser.write_some(false, body.data(), body.size(), ec);
  if (ec) return common::Error{"invalid JSON body: " + ec.message()};
  auto& handler = parser.handler();
  // A top-level null counts as an object without members, so it sets no field.
  if (handler.top() == Kind::kNull) return std::vector<Member>{};
  if (handler.top() != Kind::kObject) {
    return common::Error{std::string("json: cannot unmarshal ") + KindName(handler.top()) +
                         " into an object"};
  }
  return std::move(handler.members());
}

std::optional<common::Time> ParseRFC3339(std::string_view text) {
  // The defaults are RFC 3339's date-time, years 1 to 9999.
  return common::ParseDateTime(text, common::DateTimeForm{});
}

std::optional<std::string> Decode(const Member& m, std::string_view field, std::string& out) {
  if (m.kind == Kind::kNull) return std::nullopt;
  if (m.kind != Kind::kString) return Mismatch(m, field, "string");
  out = m.text;
  return std::nullopt;
}

std::optional<std::string> Decode(const Member& m, std::string_view field, std::int64_t& out) {
  return DecodeInteger(m, field, out, "integer");
}

std::optional<std::string> Decode(const Member& m, std::string_view field, std::int32_t& out) {
  return DecodeInteger(m, field, out, "integer");
}

std::optional<std::string> Decode(const Member& m, std::string_view field, std::uint64_t& out) {
  return DecodeInteger(m, field, out, "unsigned integer");
}

std::optional<std::string> Decode(const Member& m, std::string_view field, double& out) {
  if (m.kind == Kind::kNull) return std::nullopt;
  if (m.kind != Kind::kNumber) return Mismatch(m, field, "number");
  double value = 0;
  const char* end = m.text.data() + m.text.size();
  const auto [ptr, ec] = std::from_chars(m.text.data(), end, value);
  // from_chars reports this code for both extremes, so the sign of the exponent tells them apart:
  // 1e-400 becomes 0, while 1e400 is a mismatch.
  if (ec == std::errc::result_out_of_range) {
    // Too small rounds to zero; too large cannot be held.
    const auto e = m.text.find_first_of("eE");
    if (e == std::string::npos || m.text[e + 1] != '-') return Mismatch(m, field, "number");
    value = 0;
  } else if (ec != std::errc{} || ptr != end) {
    return Mismatch(m, field, "number");
  }
  out = value;
  return std::nullopt;
}

std::optional<std::string> Decode(const Member& m, std::string_view field, bool& out) {
  if (m.kind == Kind::kNull) return std::nullopt;
  if (m.kind != Kind::kBool) return Mismatch(m, field, "bool");
  // The text is the "true" or "false" that on_bool stored.
  out = m.text == "true";
  return std::nullopt;
}

std::optional<std::string> Decode(const Member& m, std::string_view field, common::Time& out) {
  if (m.kind == Kind::kNull) return std::nullopt;
  if (m.kind != Kind::kString) return Mismatch(m, field, "date-time");
  const auto t = ParseRFC3339(m.text);
  if (!t) {
    return "parsing time \"" + m.text + "\" for field \"" + std::string(field) +
           "\": not an RFC 3339 date-time";
  }
  out = *t;
  return std::nullopt;
}

std::optional<std::string> Decode(const Member& m, std::string_view field,
                                  std::optional<std::int64_t>& out) {
  if (m.kind == Kind::kNull) {
    // Null overwrites an earlier value here, unlike in the plain overloads. Other kinds are
    // decoded into a local first, so a failure leaves `out` unchanged.
    out.reset();
    return std::nullopt;
  }
  std::int64_t value = 0;
  if (auto error = Decode(m, field, value)) return error;
  out = value;
  return std::nullopt;
}

std::optional<std::string> Decode(const Member& m, std::string_view field,
                                  std::optional<common::Time>& out) {
  if (m.kind == Kind::kNull) {
    out.reset();
    return std::nullopt;
  }
  // The null case is dealt with above, so this call either sets `value` or returns an error.
  common::Time value;
  if (auto error = Decode(m, field, value)) return error;
  out = value;
  return std::nullopt;
}

// Returns one entry per member, in the same order: the index of its field, or -1 for an unknown
// key. Repeated keys get the same index, so the caller meets the duplicates in body order.
std::vector<int> AssignMembers(const std::vector<Member>& members,
                               const std::vector<std::string_view>& field_names) {
  std::vector<std::string> folded_names;
  folded_names.reserve(field_names.size());
  for (const auto name : field_names) folded_names.push_back(FoldKey(name));
  std::vector<int> targets;
  targets.reserve(members.size());
  for (const auto& m : members) {
    // An exact match is sought among all the fields before folding. With fields "ID" and "id", the
    // key "id" gets index 1, although its folded form would find index 0 first.
    auto exact = std::find(field_names.begin(), field_names.end(), m.key);
    if (exact != field_names.end()) {
      targets.push_back(static_cast<int>(exact - field_names.begin()));
      continue;
    }
    const std::string folded = FoldKey(m.key);
    // Among fields that fold alike, the first one listed wins.
    auto fold = std::find(folded_names.begin(), folded_names.end(), folded);
    targets.push_back(fold == folded_names.end() ? -1
                                                 : static_cast<int>(fold - folded_names.begin()));
  }
  return targets;
}

}  // namespace json
