/*
 * Keeps one atomic count of reserved bytes: Reserve adds to it, and the Lease subtracts the same
 * amount once.
 */
#include "http/body_budget.h"

#include <utility>

namespace http {

// The source is emptied so that its destructor gives nothing back.
BodyBudget::Lease::Lease(Lease&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

BodyBudget::Lease& BodyBudget::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    Release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void BodyBudget::Lease::Release() {
  if (budget_) budget_->in_use_.fetch_sub(bytes_, std::memory_order_relaxed);
  budget_ = nullptr;
  bytes_ = 0;
}

std::optional<BodyBudget::Lease> BodyBudget::Reserve(std::size_t bytes) {
  std::size_t used = in_use_.load(std::memory_order_relaxed);
  do {
    // Written as a subtraction because used + bytes could wrap. With limit 100 and 70 used, 30
    // fits and 31 does not. A failed exchange reloads `used`, so the test runs again.
    if (bytes > limit_ || used > limit_ - bytes) return std::nullopt;
  } while (!in_use_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  return Lease(this, bytes);
}

}  // namespace http
