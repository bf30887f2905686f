#include "model/vote_timing.h"

namespace model {

namespace {

// The databases deliver RFC 3339 (six fraction digits, any fraction, "Z" or an offset),
// or a blank-separated wall clock without a zone, which is UTC.
constexpr common::DateTimeForm kZonedForm = {
    .short_hour = true,
    .fraction_marks = ".,",
    .years = common::DateTimeForm::Years::kAny,
};
constexpr common::DateTimeForm kWallClockForm = {
    .separators = " ",
    .short_hour = true,
    .fraction_marks = ".,",
    .zone_offset = false,
    .years = common::DateTimeForm::Years::kAny,
};

}  // namespace

std::optional<common::Time> ParseTeUpdate(std::string_view text) {
  if (auto t = common::ParseDateTime(text, kZonedForm)) return t;
  return common::ParseDateTime(text, kWallClockForm);
}

VoteRange SplitVoteRange(const common::Time& base, const common::Time& vote) {
  const std::int64_t nanos = common::SubNanosClamped(vote, base);
  // Whole seconds plus the remainder as a fraction, as a real number, then truncated.
  const std::int64_t whole = nanos / 1'000'000'000;
  const std::int64_t rest = nanos % 1'000'000'000;
  const double seconds = static_cast<double>(whole) + static_cast<double>(rest) / 1e9;
  const auto total = static_cast<std::int64_t>(seconds);
  return {total / 86400, (total % 86400) / 3600, (total % 3600) / 60, total % 60};
}

}  // namespace model
