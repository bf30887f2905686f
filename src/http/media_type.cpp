/*
 * Parses header values made of a type followed by `; name=value` parameters. ParseMediaType reads
 * them from the front of a shrinking view and stops with an error at the first malformed part.
 * Names that end in '*' carry a charset and percent-encoding, so they are set aside and merged
 * into the plain parameters after the loop. Types and parameter names are stored in lower case,
 * and the lookups compare exactly, so callers must ask in lower case.
 */
#include "http/media_type.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <unordered_set>

#include "common/text.h"

namespace http {

namespace {

// Used in two ways: these characters end a token, and they are the ones a backslash can escape in
// a quoted string.
bool IsTSpecial(char ch) {
  return std::string_view("()<>@,;:\\\"/[]?=").find(ch) != std::string_view::npos;
}

bool IsTokenChar(char ch) {
  const auto u = static_cast<unsigned char>(ch);
  // The bounds leave out control characters, space, DEL and non-ASCII bytes.
  return u > 0x20 && u < 0x7f && !IsTSpecial(ch);
}

// Header white space, line ends included.
constexpr std::string_view kSpace = " \t\r\n";

// Splits a leading token off `s`.
std::string_view ConsumeToken(std::string_view& s) {
  // The result is empty, and `s` unchanged, when no token starts here; callers test for that.
  std::size_t n = 0;
  while (n < s.size() && IsTokenChar(s[n])) ++n;
  const std::string_view token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

// A token or a quoted string. A backslash before an ordinary character is kept as a
// literal backslash: some browsers send Windows paths unescaped.
bool ConsumeValue(std::string_view& s, std::string& out) {
  out.clear();
  if (s.empty()) return false;
  if (s.front() != '"') {
    out = ConsumeToken(s);
    // A missing value is an error, but the quoted form may be empty: `a=` fails while `a=""`
    // succeeds.
    return !out.empty();
  }
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char ch = s[i];
    if (ch == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    // In "C:\dir" the backslash stays, since d is not special, while \" yields a plain quote.
    // Taking the escaped character here, with the extra step of `i`, keeps it from ending the
    // string.
    if (ch == '\\' && i + 1 < s.size() && IsTSpecial(s[i + 1])) {
      out.push_back(s[++i]);
      continue;
    }
    // A line end inside quotes makes the value invalid, as does a missing closing quote.
    if (ch == '\r' || ch == '\n') return false;
    out.push_back(ch);
  }
  return false;
}

int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// `charset'language'percent-encoded`; only UTF-8 and US-ASCII are understood.
bool DecodeExtended(std::string_view v, std::string& out) {
  // For utf-8'en'%41 the charset is "utf-8", the language "en" is skipped, and "%41" decodes to 4
  // * 16 + 1 = 65, the letter A. Both quotes must be there even when the language is empty.
  const std::size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return false;
  const std::size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return false;
  const std::string charset = common::AsciiLower(v.substr(0, q1));
  if (charset != "utf-8" && charset != "us-ascii") return false;
  const std::string_view encoded = v.substr(q2 + 1);
  out.clear();
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      out.push_back(encoded[i]);
      continue;
    }
    // A digit beyond the end counts as -1, so a cut-off "%4" is refused like "%zz" without reading
    // past the text.
    const int hi = i + 1 < encoded.size() ? HexValue(encoded[i + 1]) : -1;
    const int lo = i + 2 < encoded.size() ? HexValue(encoded[i + 2]) : -1;
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Skips the two digits; the loop's own step passes the percent sign.
    i += 2;
  }
  return true;
}

// Accepts a lone token such as "attachment" as well as type/subtype. "text/" fails on the empty
// subtype and "a/b/c" on what is left after it.
bool ValidType(std::string_view type) {
  std::string_view rest = type;
  if (ConsumeToken(rest).empty()) return false;
  if (rest.empty()) return true;
  if (rest.front() != '/') return false;
  rest.remove_prefix(1);
  return !ConsumeToken(rest).empty() && rest.empty();
}

}  // namespace

// An empty result means either absent or present with an empty value; HasParam tells them apart.
// The view points into `params`, so it lasts only as long as that entry is unchanged.
std::string_view MediaType::Param(std::string_view name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return {};
}

bool MediaType::HasParam(std::string_view name) const {
  return std::any_of(params.begin(), params.end(), [&](const auto& p) { return p.first == name; });
}

std::string MediaTypeOnly(std::string_view value) {
  // Without a semicolon find gives npos and the whole value is kept. The syntax isn't checked,
  // unlike in ParseMediaType.
  return common::AsciiLower(common::Trim(value.substr(0, value.find(';')), kSpace));
}

common::Result<MediaType> ParseMediaType(std::string_view value) {
  MediaType out;
  const std::size_t semi = value.find(';');
  out.type = common::AsciiLower(common::Trim(value.substr(0, semi), kSpace));
  if (out.type.empty()) return common::Error{"mime: no media type"};
  if (!ValidType(out.type)) return common::Error{"mime: expected token after slash"};
  // The semicolon stays in `rest`, because each round of the loop expects one in front of its
  // parameter.
  std::string_view rest = semi == std::string_view::npos ? std::string_view{} : value.substr(semi);
  std::vector<std::pair<std::string, std::string>> extended;
  std::unordered_set<std::string> seen;
  while (!common::Trim(rest, kSpace).empty()) {
    rest = common::TrimLeft(rest, kSpace);
    if (rest.front() != ';') return common::Error{"mime: invalid media parameter"};
    rest = common::TrimLeft(rest.substr(1), kSpace);
    if (rest.empty()) break;  // a trailing semicolon is tolerated
    std::string name = common::AsciiLower(ConsumeToken(rest));
    rest = common::TrimLeft(rest, kSpace);
    if (name.empty() || rest.empty() || rest.front() != '=') {
      return common::Error{"mime: invalid media parameter"};
    }
    rest = common::TrimLeft(rest.substr(1), kSpace);
    std::string val;
    if (!ConsumeValue(rest, val)) return common::Error{"mime: invalid media parameter"};
    // Checked before the insert, so exactly kMaxMediaTypeParams parameters are accepted, plain and
    // extended counted together.
    if (seen.size() == kMaxMediaTypeParams) return common::Error{"mime: too many parameters"};
    // The star is part of the name, so `filename` and `filename*` may both appear, but neither
    // twice.
    if (!seen.insert(name).second) return common::Error{"mime: duplicate parameter name"};
    // The list must be picked before the next line moves `name` away. back() is valid because an
    // empty name was refused above.
    auto& list = name.back() == '*' ? extended : out.params;
    list.emplace_back(std::move(name), std::move(val));
  }
  // An extended value replaces the plain one of the same name.
  std::unordered_map<std::string_view, std::size_t> plain_at;
  // The keys are views into the names in `out.params`. Appending to that vector could move the
  // strings and leave the views dangling, so new parameters wait in `added` until the lookups are
  // over.
  for (std::size_t i = 0; i < out.params.size(); ++i) plain_at.emplace(out.params[i].first, i);
  std::vector<std::pair<std::string, std::string>> added;
  for (auto& [name, val] : extended) {
    std::string decoded;
    // An extended value that can't be decoded is dropped without an error, and a plain one of the
    // same name stays.
    if (!DecodeExtended(val, decoded)) continue;
    std::string plain = name.substr(0, name.size() - 1);
    if (const auto it = plain_at.find(plain); it != plain_at.end()) {
      // Only the value changes, so the views of the names stay valid. With filename=a.txt and
      // filename*=utf-8''b.txt the result is a single filename, b.txt.
      out.params[it->second].second = std::move(decoded);
    } else {
      added.emplace_back(std::move(plain), std::move(decoded));
    }
  }
  for (auto& param : added) out.params.push_back(std::move(param));
  return out;
}

}  // namespace http
