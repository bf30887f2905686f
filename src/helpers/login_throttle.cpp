/*
 * Counts failed logins in two tables behind one mutex, one keyed by name and address together, the
 * other by address alone. Check only reads the counts, so the caller must report each outcome
 * afterwards through Failed or Succeeded. Each table pairs a list in order of last failure with a
 * hash index into it. Expired entries are not swept: they read as zero until a new failure
 * restarts them or eviction drops them.
 */
#include "helpers/login_throttle.h"

#include <algorithm>
#include <optional>

#include "common/text.h"

namespace helpers {

namespace {

// A name longer than any stored one is cut, so that a body of megabytes cannot make a key of
// megabytes; names that share so long a prefix share a count, for their own address only.
constexpr std::size_t kLongestName = 128;

// Letter case does not make a different account to every database, so it does not make a
// different count either. The address comes first and holds no newline.
std::string PairKey(std::string_view name, std::string_view address) {
  std::string key(address);
  key += '\n';
  key += common::ToLower(name.substr(0, kLongestName));
  return key;
}

std::optional<LoginThrottle>& Slot() {
  static std::optional<LoginThrottle> throttle{std::in_place, LoginLimits{}};
  return throttle;
}

}  // namespace

FailureCounts::Count FailureCounts::Get(const std::string& key, TimePoint now,
                                        std::chrono::seconds window) const {
  const auto it = index_.find(key);
  if (it == index_.end()) return {};
  const Entry& entry = *it->second;
  const TimePoint end = entry.since + window;
  // The window's end is exclusive: with 900 seconds, a first failure at second 0 counts through
  // 899 and no longer at 900.
  if (now >= end) return {};
  return {entry.failures, end};
}

void FailureCounts::Add(const std::string& key, TimePoint now, std::chrono::seconds window) {
  if (const auto it = index_.find(key); it != index_.end()) {
    Entry& entry = *it->second;
    // Later failures do not extend a window; only one at or past its end starts a new window,
    // where the increment below makes the count 1.
    if (now >= entry.since + window) {
      entry.failures = 0;
      entry.since = now;
    }
    ++entry.failures;
    // Splicing relinks the node without moving it, so the iterator in the index and the key text
    // it views stay valid.
    recent_.splice(recent_.begin(), recent_, it->second);
    return;
  }
  if (capacity_ == 0) return;
  if (index_.size() >= capacity_) {
    // The index key is a view of the string inside the list node, so the index entry has to go
    // before the node does.
    index_.erase(recent_.back().key);
    recent_.pop_back();
  }
  recent_.push_front(Entry{key, 1, now});
  // The view must be taken from the node's own copy of the key, as the argument may not outlive
  // the call.
  index_.emplace(recent_.front().key, recent_.begin());
}

void FailureCounts::Erase(const std::string& key) {
  const auto it = index_.find(key);
  if (it == index_.end()) return;
  const auto entry = it->second;
  index_.erase(it);
  recent_.erase(entry);
}

LoginThrottle::LoginThrottle(LoginLimits limits, ThrottleClock now)
    : limits_(limits),
      now_(std::move(now)),
      by_name_(limits.capacity),
      by_address_(limits.capacity) {}

bool LoginThrottle::Off() const {
  return limits_.window.count() <= 0 || (limits_.per_name == 0 && limits_.per_address == 0);
}

LoginVerdict LoginThrottle::Check(std::string_view name, std::string_view address) const {
  if (Off()) return {};
  const auto now = now_();
  LoginVerdict verdict;
  const auto consider = [&](const FailureCounts& table, const std::string& key, std::size_t limit,
                            LoginVerdict::Limit kind) {
    if (limit == 0) return;
    const FailureCounts::Count count = table.Get(key, now, limits_.window);
    if (count.failures < limit) return;
    const auto wait = std::max(std::chrono::ceil<std::chrono::seconds>(count.window_end - now),
                               std::chrono::seconds(1));
    // Of two exceeded limits the longer wait is reported; on a tie the name limit stays, since it
    // is considered first.
    if (wait > verdict.retry_after) verdict = {kind, wait};
  };
  // Both keys are built before the lock is taken, which keeps string work out of the critical
  // section.
  const std::string pair = PairKey(name, address);
  const std::string alone(address);
  std::lock_guard lock(mutex_);
  consider(by_name_, pair, limits_.per_name, LoginVerdict::Limit::kName);
  consider(by_address_, alone, limits_.per_address, LoginVerdict::Limit::kAddress);
  return verdict;
}

void LoginThrottle::Failed(std::string_view name, std::string_view address) {
  if (Off()) return;
  const auto now = now_();
  const std::string pair = PairKey(name, address);
  const std::string alone(address);
  std::lock_guard lock(mutex_);
  if (limits_.per_name > 0) by_name_.Add(pair, now, limits_.window);
  if (limits_.per_address > 0) by_address_.Add(alone, now, limits_.window);
}

void LoginThrottle::Succeeded(std::string_view name, std::string_view address) {
  if (Off()) return;
  const std::string pair = PairKey(name, address);
  std::lock_guard lock(mutex_);
  by_name_.Erase(pair);
}

LoginThrottle& LoginAttempts() { return *Slot(); }

// Replaces the throttle in place, so all earlier counts are lost and no other thread may be using
// the old one.
void SetLoginLimits(const LoginLimits& limits) { Slot().emplace(limits); }

}  // namespace helpers
