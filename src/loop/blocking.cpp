/*
 * Ends the process when work is about to block a thread marked as running an event loop. The mark
 * belongs to each thread, while the switch for the check is shared by all.
 */
#include "loop/blocking.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "loop/waiter.h"

namespace loop {
namespace {

thread_local bool event_loop_thread = false;

#ifdef NDEBUG
constexpr bool kCheckByDefault = false;
#else
constexpr bool kCheckByDefault = true;
#endif
std::atomic<bool> check{kCheckByDefault};

}  // namespace

void SetEventLoopThread(bool on) { event_loop_thread = on; }

bool IsEventLoopThread() { return event_loop_thread; }

void EnableBlockingCheck(bool on) { check.store(on, std::memory_order_relaxed); }

void WillBlock(const char* what) {
  // Must come before the test below: the handler may continue on another thread, and the mark that
  // counts is that of the thread about to block.
  if (Waiter* waiter = CurrentWaiter()) waiter->LeaveLoop();
  if (!event_loop_thread || !check.load(std::memory_order_relaxed)) return;
  // The logger may itself be what is broken; standard error is written directly.
  std::fprintf(stderr,
               "fatal: blocking work (%s) on an event-loop thread: the route that led here runs "
               "inline on the loop but blocks\n",
               what);
  std::abort();
}

}  // namespace loop
