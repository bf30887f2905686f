/*
 * Splits stored bcrypt hashes into their parts, draws salts, and computes digests through
 * libxcrypt. A digest computation first checks its input, then waits for one of a limited number
 * of process-wide turns, and gives the turn back as soon as the library call returns. The limit,
 * the running count and the waiting count share one mutex.
 */
#include "secret/bcrypt.h"

#include <crypt.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "helpers/strconv.h"
#include "loop/blocking.h"

namespace secret {
namespace {

constexpr int kMinCost = 4;
constexpr int kMaxCost = 31;
constexpr std::size_t kMinHashSize = 59;
constexpr std::size_t kSaltSize = 22;
constexpr std::size_t kDigestSize = 31;
constexpr std::string_view kAlphabet =
    "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// For cost 10 the prefix is "$2b$10$", seven characters plus the terminator, which fills the
// buffer; a cost of three digits would be cut short.
std::string Setting(int cost, std::string_view salt) {
  char prefix[8];
  std::snprintf(prefix, sizeof prefix, "$2b$%02d$", cost);
  return prefix + std::string(salt);
}

// Checked here so that a bad stored salt gets a clear reason; libxcrypt only says no.
common::Status CheckSalt(std::string_view salt) {
  for (std::size_t i = 0; i < salt.size(); ++i) {
    if (kAlphabet.find(salt[i]) == std::string_view::npos) {
      return common::Error{"crypto/bcrypt: illegal base64 data in salt at byte " +
                           std::to_string(i)};
    }
  }
  return common::Ok();
}

// bcrypt is pure CPU work: more computations at once than cores only make every one of
// them slower, so the ones beyond the limit wait their turn and those running finish at full
// speed.
class CpuTurns {
 public:
  void SetLimit(std::size_t limit) {
    {
      std::lock_guard lock(mu_);
      // A limit of 0 would leave every caller waiting forever. Lowering the limit stops nobody:
      // new callers wait until enough running ones finish.
      limit_ = std::max<std::size_t>(1, limit);
    }
    // A raised limit can free several turns at once, so all waiters check again.
    turn_.notify_all();
  }
  void Take() {
    std::unique_lock lock(mu_);
    // Raised and lowered under the same lock, so a caller that gets its turn at once is never seen
    // as waiting.
    ++waiting_;
    turn_.wait(lock, [&] { return running_ < limit_; });
    --waiting_;
    ++running_;
  }
  void Give() {
    {
      std::lock_guard lock(mu_);
      --running_;
    }
    turn_.notify_one();
  }
  std::size_t waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
  }

 private:
  std::mutex mu_;
  std::condition_variable turn_;
  std::size_t limit_ = DefaultBcryptConcurrency();
  std::size_t running_ = 0;
  std::size_t waiting_ = 0;
};

CpuTurns& Turns() {
  static CpuTurns turns;
  return turns;
}

// Ties a turn to a scope; a copy would give the same turn back twice and spoil the running count.
class CpuTurn {
 public:
  CpuTurn() { Turns().Take(); }
  ~CpuTurn() { Turns().Give(); }
  CpuTurn(const CpuTurn&) = delete;
  CpuTurn& operator=(const CpuTurn&) = delete;
};

}  // namespace

common::Result<BcryptHash> ParseBcryptHash(std::string_view stored) {
  if (stored.size() < kMinHashSize) {
    return common::Error{"crypto/bcrypt: hashedSecret too short to be a bcrypted password"};
  }
  if (stored[0] != '$') {
    return common::Error{
        std::string("crypto/bcrypt: bcrypt hashes must start with '$', but hashedSecret "
                    "started with '") +
        stored[0] + "'"};
  }
  if (static_cast<unsigned char>(stored[1]) > '2') {
    return common::Error{std::string("crypto/bcrypt: bcrypt algorithm version '") + stored[1] +
                         "' requested is newer than current version '2'"};
  }
  // In "$2a$10$..." the cost starts at index 4 and the salt at 7; in "$2$10$..." at 3 and 6. The
  // minimum of 59 characters keeps both cuts inside the text.
  std::size_t pos = stored[2] == '$' ? 3 : 4;
  auto cost = helpers::Atoi(stored.substr(pos, 2));
  if (!cost) return cost.error();
  if (*cost < kMinCost || *cost > kMaxCost) {
    return common::Error{"crypto/bcrypt: cost " + std::to_string(*cost) +
                         " is outside allowed range (4,31)"};
  }
  pos += 3;
  return BcryptHash{static_cast<int>(*cost), stored.substr(pos, kSaltSize),
                    stored.substr(pos + kSaltSize)};
}

common::Result<std::string> BcryptDigest(std::string_view password, int cost,
                                         std::string_view salt) {
  if (password.find('\0') != std::string_view::npos) {
    return common::Error{"bcrypt: password contains a NUL byte"};
  }
  if (auto checked = CheckSalt(salt); !checked) return checked.error();
  std::string phrase(password.substr(0, kBcryptMaxPassword));
  auto data = std::make_unique<crypt_data>();
  const std::string setting = Setting(cost, salt);
  // `out` points into `data`, so the buffer lives outside the block that holds the turn.
  const char* out;
  {
    loop::WillBlock("bcrypt");
    CpuTurn turn;
    out = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  }
  std::string_view result = out == nullptr ? std::string_view() : std::string_view(out);
  if (result.size() < kDigestSize) return common::Error{"bcrypt: hashing failed"};
  // The full result is 7 + 22 + 31 = 60 characters; the size check above keeps this subtraction
  // from wrapping.
  return std::string(result.substr(result.size() - kDigestSize));
}

std::size_t DefaultBcryptConcurrency() { return std::max(1u, std::thread::hardware_concurrency()); }

void SetBcryptConcurrency(std::size_t limit) { Turns().SetLimit(limit); }

std::size_t BcryptQueueLength() { return Turns().waiting(); }

common::Result<std::string> NewBcryptSalt() {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // A null random source lets libxcrypt draw from the kernel.
  if (crypt_gensalt_rn("$2b$", kMinCost, nullptr, 0, setting, sizeof setting) == nullptr) {
    return common::Error{"bcrypt: no random salt available"};
  }
  // The text is "$2b$04$" and then the salt; the cost given above is dropped with the prefix, so
  // it does not bind the caller.
  std::string_view text(setting);
  if (text.size() < kSaltSize) return common::Error{"bcrypt: no random salt available"};
  return std::string(text.substr(text.size() - kSaltSize));
}

}  // namespace secret
