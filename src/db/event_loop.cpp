/*
 * Keeps one waiter pointer per thread, null until set. SetLoopWaiter returns the pointer it
 * replaces, so a caller can put it back.
 */
#include "db/event_loop.h"

namespace db {

namespace {
thread_local LoopWaiter* current_waiter = nullptr;
}  // namespace

__attribute__((noinline)) LoopWaiter* CurrentLoopWaiter() { return current_waiter; }

__attribute__((noinline)) LoopWaiter* SetLoopWaiter(LoopWaiter* waiter) {
  LoopWaiter* previous = current_waiter;
  current_waiter = waiter;
  return previous;
}

void LeaveLoop() {
  if (LoopWaiter* waiter = CurrentLoopWaiter()) waiter->LeaveLoop();
}

}  // namespace db
