#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace model {

// A vote step's error: its text after `prefix`. A write held back by an earlier step
// (db::Tx::ExecLater) that failed here is that step's error, already worded.
inline common::Error StepError(std::string_view prefix, const common::Error& cause) {
  if (cause.IsEarlierStatement()) return cause;
  std::string text(prefix);
  text += cause.message;
  return common::Reworded(std::move(text), cause);
}

// The answer to a vote for an address that already has one.
inline common::Error AlreadyVoted(std::string_view email) {
  return common::Error{"email " + std::string(email) + " sudah pernah digunakan untuk vote"};
}

}  // namespace model
