#pragma once

#include <boost/context/stack_context.hpp>
#include <cstddef>

namespace http {

// Tells the sanitizers about every switch between a thread's stack and a handler's own
// stack. Without it AddressSanitizer takes the handler's frames for wild accesses beyond
// the thread's stack, and ThreadSanitizer mixes the handler's history with that of
// whichever thread ran it. Does nothing in other builds.
//
// The thread that creates the handler calls BeginCreation and EndCreation around it (the
// creation runs the handler's first lines on its own stack and comes back). The thread that
// resumes the handler calls Enter right before the switch and Back right after the handler
// has switched back. The handler calls Arrived first thing after each switch to it, Leave
// right before it parks and Exit right before it ends.
//
// ThreadSanitizer is told on the thread's side only (Enter, Back and the creation): it keeps
// a call stack per context, and the handler's last frames return after its final switch, so
// a switch made inside the handler would pop them from the thread's stack, a few frames per
// request, until that stack runs out.
class FiberSwitch {
 public:
  FiberSwitch();
  ~FiberSwitch();
  FiberSwitch(const FiberSwitch&) = delete;
  FiberSwitch& operator=(const FiberSwitch&) = delete;

  // The handler's stack, once it is allocated.
  void SetStack(const boost::context::stack_context& stack);

  void BeginCreation();
  void EndCreation();

  // Returns what Back needs on the same thread.
  void* Enter();
  void Back(void* saved);

  void Arrived();
  void Leave();
  void Exit();

 private:
  // Each sanitizer uses its own part.
  [[maybe_unused]] const void* stack_bottom_ = nullptr;
  [[maybe_unused]] std::size_t stack_size_ = 0;
  // The stack of the thread that resumed the handler last; a handler may move to another
  // thread between two parks.
  [[maybe_unused]] const void* from_bottom_ = nullptr;
  [[maybe_unused]] std::size_t from_size_ = 0;
  [[maybe_unused]] void* fake_stack_ = nullptr;  // the handler's, saved while it is parked
  [[maybe_unused]] void* tsan_fiber_ = nullptr;  // the handler's own ThreadSanitizer context
  [[maybe_unused]] void* tsan_from_ = nullptr;   // that of the thread that resumed it
};

}  // namespace http
