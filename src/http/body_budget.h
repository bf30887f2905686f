#pragma once

#include <atomic>
#include <cstddef>
#include <optional>

namespace http {

// The request body bytes that the server's connections may be reading or holding at once.
// A request reserves its body's size (its route's limit when the size is not announced)
// before the body is read, and gives it back once its answer is written.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t limit) : limit_(limit) {}

  // A reservation; moving it hands it on, destroying it gives the bytes back.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    ~Lease() { Release(); }
    void Release();

   private:
    friend class BodyBudget;
    Lease(BodyBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
    BodyBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
  };

  // Nothing when `bytes` more would exceed the limit.
  std::optional<Lease> Reserve(std::size_t bytes);
  std::size_t in_use() const { return in_use_.load(std::memory_order_relaxed); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> in_use_{0};
};

}  // namespace http
