/*
 * Reads a vote time through the common date parser and turns its failure record into an error
 * text. ParseTimeVote quotes the whole input and, for syntax errors and extra text, the rest from
 * where parsing stopped; Describe supplies the wording for the failing part.
 */
#include "model/time_vote.h"

#include <string>

#include "common/text.h"

namespace model {

namespace {

// Must agree with kTimeVoteLayout. "2024-01-02 3:04:05" passes with its one-digit hour, while a
// fraction or a zone offset does not.
constexpr common::DateTimeForm kTimeVoteForm = {
    .separators = " ",
    .short_hour = true,
    .fraction_marks = "",
    .zone_offset = false,
    .years = common::DateTimeForm::Years::kFrom1,
};

// How the layout writes a part, and its name in range failures.
struct PartText {
  std::string_view layout, name;
};

PartText Describe(common::DateTimeFailure::Part part) {
  using Part = common::DateTimeFailure::Part;
  switch (part) {
    case Part::kYear:
      return {"2006", "year"};
    case Part::kMonth:
      return {"01", "month"};
    case Part::kDay:
      return {"02", "day"};
    case Part::kHour:
      return {"15", "hour"};
    case Part::kMinute:
      return {"04", "minute"};
    case Part::kSecond:
      return {"05", "second"};
    case Part::kZone:
      break;  // the layout has no zone
  }
  return {"", "zone"};
}

}  // namespace

common::Result<common::Time> ParseTimeVote(std::string_view text) {
  common::DateTimeFailure failure;
  if (auto t = common::ParseDateTime(text, kTimeVoteForm, nullptr, &failure)) return *t;
  using Kind = common::DateTimeFailure::Kind;
  const std::string prefix = "parsing time " + common::Quote(text);
  // failure.at must not exceed the text's length, or substr throws.
  const std::string_view rest = text.substr(failure.at);
  switch (failure.kind) {
    case Kind::kSyntax: {
      // A nonzero literal is the separator that was expected; otherwise the part's layout is
      // shown, so an unreadable month is reported against "01".
      const std::string expected = failure.literal != 0
                                       ? std::string(1, failure.literal)
                                       : std::string(Describe(failure.part).layout);
      return common::Error{prefix + " as " + common::Quote(kTimeVoteLayout) + ": cannot parse " +
                           common::Quote(rest) + " as " + common::Quote(expected)};
    }
    case Kind::kOutOfRange:
      return common::Error{prefix + ": " + std::string(Describe(failure.part).name) +
                           " out of range"};
    case Kind::kExtraText:
      break;
  }
  return common::Error{prefix + ": extra text: " + common::Quote(rest)};
}

}  // namespace model
