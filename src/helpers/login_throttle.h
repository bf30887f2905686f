#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

// Throttling of failed logins, per instance and in memory: the counts only slow guessing
// down, so losing them with a restart (or to eviction) is acceptable, and keeping them out
// of the database keeps a flood of guesses from costing the database anything.
namespace helpers {

using ThrottleClock = std::function<std::chrono::steady_clock::time_point()>;

struct LoginLimits {
  std::size_t per_name = 10;         // failures per (user name, address); 0: no limit
  std::size_t per_address = 100;     // failures per address, whatever the name; 0: no limit
  std::chrono::seconds window{900};  // counted from a key's first failure; 0: no limit at all
  std::size_t capacity = 1 << 16;    // keys kept per table; the least recently failed goes first
};

// What the throttle says of one login attempt, before any password is checked.
struct LoginVerdict {
  enum class Limit { kNone, kName, kAddress };
  Limit limit = Limit::kNone;           // the limit that refuses the attempt; kNone lets it run
  std::chrono::seconds retry_after{0};  // until that limit's window passes, at least 1 s
  bool allowed() const { return limit == Limit::kNone; }
};

// Failures per key within a window that starts at the key's first failure; at most
// `capacity` keys, the one that failed least recently evicted for a new one.
class FailureCounts {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  explicit FailureCounts(std::size_t capacity) : capacity_(capacity) {}

  // Failures of `key` in its window at `now`, and when that window ends.
  struct Count {
    std::size_t failures = 0;
    TimePoint window_end{};
  };
  Count Get(const std::string& key, TimePoint now, std::chrono::seconds window) const;
  void Add(const std::string& key, TimePoint now, std::chrono::seconds window);
  void Erase(const std::string& key);
  std::size_t size() const { return index_.size(); }

 private:
  struct Entry {
    std::string key;
    std::size_t failures;
    TimePoint since;
  };
  std::size_t capacity_;
  std::list<Entry> recent_;  // most recently failed first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

class LoginThrottle {
 public:
  explicit LoginThrottle(LoginLimits limits, ThrottleClock now = std::chrono::steady_clock::now);

  // Whether an attempt for `name` from `address` may have its password checked.
  LoginVerdict Check(std::string_view name, std::string_view address) const;
  // A wrong password or an unknown name.
  void Failed(std::string_view name, std::string_view address);
  // A right password: the pair starts afresh; the address keeps its count, so that one
  // account of one's own cannot clear the guesses made at others.
  void Succeeded(std::string_view name, std::string_view address);

  const LoginLimits& limits() const { return limits_; }

 private:
  bool Off() const;

  LoginLimits limits_;
  ThrottleClock now_;
  mutable std::mutex mutex_;
  FailureCounts by_name_;
  FailureCounts by_address_;
};

// The process-wide throttle of the login route; its limits are set once at start-up,
// before serving.
LoginThrottle& LoginAttempts();
void SetLoginLimits(const LoginLimits& limits);

}  // namespace helpers
