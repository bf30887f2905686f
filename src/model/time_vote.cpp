#include "model/time_vote.h"

#include <string>

#include "common/text.h"

namespace model {

namespace {

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// Walks the text and the layout together, keeping what is left of the text for messages.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text), rest_(text) {}

  // `width` digits exactly, or one or two when `width` is 0.
  bool Number(int width, std::string_view element, int& out) {
    std::size_t n = 0;
    const std::size_t max = width == 0 ? 2 : static_cast<std::size_t>(width);
    while (n < max && n < rest_.size() && IsDigit(rest_[n])) ++n;
    if (n == 0 || (width != 0 && n != max)) return Bad(element);
    out = 0;
    for (std::size_t i = 0; i < n; ++i) out = out * 10 + (rest_[i] - '0');
    rest_.remove_prefix(n);
    return true;
  }

  bool Literal(char ch) {
    if (rest_.empty() || rest_.front() != ch) return Bad(std::string_view(&ch, 1));
    rest_.remove_prefix(1);
    return true;
  }

  bool Bad(std::string_view element) {
    error_ =
        Prefix(true) + ": cannot parse " + common::Quote(rest_) + " as " + common::Quote(element);
    return false;
  }

  common::Error Failure(std::string_view what) const {
    return {Prefix(false) + ": " + std::string(what)};
  }
  common::Error Failure() const { return {error_}; }
  std::string_view rest() const { return rest_; }

 private:
  std::string Prefix(bool with_layout) const {
    std::string p = "parsing time " + common::Quote(text_);
    if (with_layout) p += " as " + common::Quote(kTimeVoteLayout);
    return p;
  }

  std::string_view text_, rest_;
  std::string error_;
};

}  // namespace

common::Result<common::Time> ParseTimeVote(std::string_view text) {
  Reader r(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!r.Number(4, "2006", year)) return r.Failure();
  if (year < 1) return r.Failure("year out of range");
  if (!r.Literal('-') || !r.Number(2, "01", month)) return r.Failure();
  if (month < 1 || month > 12) return r.Failure("month out of range");
  if (!r.Literal('-') || !r.Number(2, "02", day)) return r.Failure();
  if (!r.Literal(' ') || !r.Number(0, "15", hour)) return r.Failure();
  if (hour > 23) return r.Failure("hour out of range");
  if (!r.Literal(':') || !r.Number(2, "04", minute)) return r.Failure();
  if (minute > 59) return r.Failure("minute out of range");
  if (!r.Literal(':') || !r.Number(2, "05", second)) return r.Failure();
  if (second > 59) return r.Failure("second out of range");
  if (!r.rest().empty()) return r.Failure("extra text: " + common::Quote(r.rest()));
  if (day < 1 || day > common::DaysInMonth(year, month)) return r.Failure("day out of range");
  return common::FromCivilUTC(year, month, day, hour, minute, second);
}

}  // namespace model
