/*
 * Decides from the conditional headers whether a request is answered with 412 or 304 or goes on to
 * the content. Each check yields a Cond: kNone when its header does not apply, otherwise whether
 * the condition holds. AnswerPreconditions runs them in a fixed order, where a date header counts
 * only if its entity tag counterpart is absent. A modification time of 0 switches the date checks
 * off.
 */
#include "http/files/preconditions.h"

#include <optional>

#include "common/text.h"
#include "http/http_date.h"

namespace http {

namespace {

enum class Cond { kNone, kTrue, kFalse };

std::optional<std::int64_t> HeaderDate(const Context& c, std::string_view name) {
  const std::string_view v = c.Header(name);
  // An absent date and an unreadable one both come back as nullopt, so a bad date is ignored.
  if (v.empty()) return std::nullopt;
  return ParseHttpDate(v);
}

bool IsGetOrHead(const Context& c) {
  const auto m = c.request().method();
  return m == bhttp::verb::get || m == bhttp::verb::head;
}

// No entity tag is ever sent, so only "*" can match one.
Cond ListHasStar(std::string_view list, Cond star, Cond other) {
  if (list.empty()) return Cond::kNone;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view item = common::Trim(list.substr(0, comma), common::kHttpSpace);
    if (item == "*") return star;
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  return other;
}

Cond CheckIfUnmodifiedSince(const Context& c, std::int64_t mtime) {
  if (mtime == 0) return Cond::kNone;
  const auto t = HeaderDate(c, "If-Unmodified-Since");
  if (!t) return Cond::kNone;
  return mtime <= *t ? Cond::kTrue : Cond::kFalse;
}

Cond CheckIfModifiedSince(const Context& c, std::int64_t mtime) {
  if (!IsGetOrHead(c) || mtime == 0) return Cond::kNone;
  const auto t = HeaderDate(c, "If-Modified-Since");
  if (!t) return Cond::kNone;
  // An equal time counts as unmodified: mtime 100 against a header date of 100 gives kFalse, which
  // leads to a 304.
  return mtime <= *t ? Cond::kFalse : Cond::kTrue;
}

Cond CheckIfRange(const Context& c, std::int64_t mtime) {
  if (!IsGetOrHead(c)) return Cond::kNone;
  const std::string_view v = c.Header("If-Range");
  if (v.empty()) return Cond::kNone;
  if (v.front() == '"' || v.substr(0, 2) == "W/") return Cond::kFalse;  // an entity tag
  const auto t = ParseHttpDate(v);
  // Needs the exact time, not just one no later: a part may only be joined to the same content. An
  // unreadable date fails too, so the whole file is sent.
  return mtime != 0 && t && *t == mtime ? Cond::kTrue : Cond::kFalse;
}

void NotModified(Context& c) {
  c.response().erase(bhttp::field::content_type);
  c.response().erase(bhttp::field::content_length);
  c.Write(304, "", "");
}

}  // namespace

bool AnswerPreconditions(Context& c, std::int64_t mtime, std::string_view& range) {
  Cond ch = ListHasStar(c.Header("If-Match"), Cond::kTrue, Cond::kFalse);
  if (ch == Cond::kNone) ch = CheckIfUnmodifiedSince(c, mtime);
  if (ch == Cond::kFalse) {
    c.Write(412, "", "");
    return true;
  }
  // The results are swapped compared with If-Match: here a "*" makes the condition fail.
  switch (ListHasStar(c.Header("If-None-Match"), Cond::kFalse, Cond::kTrue)) {
    case Cond::kFalse:
      if (IsGetOrHead(c)) {
        NotModified(c);
      } else {
        c.Write(412, "", "");
      }
      return true;
    case Cond::kNone:
      if (CheckIfModifiedSince(c, mtime) == Cond::kFalse) {
        NotModified(c);
        return true;
      }
      break;
    // If-None-Match was sent without a "*", so If-Modified-Since is not looked at.
    case Cond::kTrue:
      break;
  }
  range = c.Header("Range");
  if (!range.empty() && CheckIfRange(c, mtime) == Cond::kFalse) range = {};
  return false;
}

bool AnswerNotModifiedSince(Context& c, std::int64_t mtime) {
  if (CheckIfModifiedSince(c, mtime) != Cond::kFalse) return false;
  NotModified(c);
  return true;
}

}  // namespace http
