/*
 * Rewrites a statement in one left-to-right scan and keeps rewritten statements in memory. The
 * scan cuts the text into tokens: the helpers find the end of a quoted run or comment, so a
 * placeholder mark inside one is skipped over, and other characters are taken one at a time.
 * TranslateCached picks a cache by dialect, and a miss there runs the same scan. The scan keeps no
 * state between calls, while the caches are shared by all threads.
 */
#include "db/dialect.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace db {
namespace {

constexpr std::size_t kCacheCapacity = 4096;

// Index one past the closing `quote` of a token opened at `start`; a doubled quote is an
// escaped one. With `backslash`, a backslash escapes the next character (MySQL strings).
std::size_t QuotedEnd(std::string_view sql, std::size_t start, char quote, bool backslash) {
  std::size_t i = start + 1;
  while (i < sql.size()) {
    if (backslash && sql[i] == '\\') {
      i += 2;
    } else if (sql[i] == quote) {
      // In 'it''s' the quotes at 3 and 4 are skipped as a pair, and the one at 6 ends the token,
      // giving 7.
      if (i + 1 < sql.size() && sql[i + 1] == quote) {
        i += 2;
      } else {
        return i + 1;
      }
    } else {
      ++i;
    }
  }
  // An unterminated token takes the rest of the text. A trailing backslash can leave i one past
  // the end, so the size is returned instead.
  return sql.size();
}

std::size_t CommentEnd(std::string_view sql, std::size_t start) {
  if (sql[start] == '/') {
    const std::size_t close = sql.find("*/", start + 2);
    return close == std::string_view::npos ? sql.size() : close + 2;
  }
  const std::size_t eol = sql.find('\n', start);
  return eol == std::string_view::npos ? sql.size() : eol + 1;
}

// "a""b" (an identifier with an embedded quote) becomes `a"b`.
void AppendBacktickIdentifier(std::string& out, std::string_view quoted) {
  std::string_view body = quoted.substr(1);
  if (!body.empty() && body.back() == '"') body.remove_suffix(1);
  out += '`';
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '"' && i + 1 < body.size() && body[i + 1] == '"') ++i;
    // A backtick inside the name is doubled, or it would end the new identifier early.
    if (body[i] == '`') out += '`';
    out += body[i];
  }
  out += '`';
}

bool StartsComment(std::string_view sql, std::size_t i, Dialect dialect) {
  const char c = sql[i];
  const char next = i + 1 < sql.size() ? sql[i + 1] : '\0';
  return (c == '-' && next == '-') || (c == '/' && next == '*') ||
         (c == '#' && dialect == Dialect::kMySQL);
}

class TranslationCache {
 public:
  std::string Get(std::string_view sql, Dialect dialect) {
    {
      std::shared_lock lock(mu_);
      if (auto it = map_.find(sql); it != map_.end()) return it->second;
    }
    // Translation runs outside the lock. Two threads may translate the same statement at once; the
    // second emplace then changes nothing.
    std::string translated = Translate(sql, dialect);
    std::unique_lock lock(mu_);
    if (map_.size() < kCacheCapacity) map_.emplace(std::string(sql), translated);
    return translated;
  }

 private:
  // Together with std::equal_to<>, this lets find take a string_view without building a
  // std::string for each lookup.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::shared_mutex mu_;
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> map_;
};

}  // namespace

std::string Translate(std::string_view sql, Dialect dialect) {
  const bool mysql = dialect == Dialect::kMySQL;
  std::string out;
  out.reserve(sql.size() + 8);
  int placeholder = 0;
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    std::size_t end = i + 1;
    if (c == '\'') {
      end = QuotedEnd(sql, i, '\'', mysql);
    } else if (c == '`') {
      end = QuotedEnd(sql, i, '`', false);
    } else if (c == '"') {
      end = QuotedEnd(sql, i, '"', false);
      if (mysql) {
        AppendBacktickIdentifier(out, sql.substr(i, end - i));
        i = end;
        continue;
      }
    } else if (StartsComment(sql, i, dialect)) {
      end = CommentEnd(sql, i);
    } else if (c == '?' && !mysql) {
      out += '$';
      out += std::to_string(++placeholder);
      i = end;
      continue;
    }
    out.append(sql.substr(i, end - i));
    i = end;
  }
  return out;
}

std::string TranslateCached(std::string_view sql, Dialect dialect) {
  // The key is the SQL text alone, so each dialect needs its own cache.
  static TranslationCache postgres;
  static TranslationCache mysql;
  return (dialect == Dialect::kMySQL ? mysql : postgres).Get(sql, dialect);
}

}  // namespace db
