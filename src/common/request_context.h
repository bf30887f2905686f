#pragma once

#include <atomic>
#include <memory>

namespace common {

// Request-scoped state that data-access operations receive first: the request's
// cancellation, set when the client goes away, checked before each statement.
class RequestContext {
 public:
  RequestContext() : cancelled_(std::make_shared<std::atomic<bool>>(false)) {}
  // A context that is never cancelled (start-up commands, tests).
  static RequestContext Background() { return {}; }

  bool cancelled() const { return cancelled_->load(std::memory_order_relaxed); }
  void Cancel() const { cancelled_->store(true, std::memory_order_relaxed); }
  // Shared with the connection so that it can cancel after the handler left.
  std::shared_ptr<std::atomic<bool>> flag() const { return cancelled_; }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

}  // namespace common
