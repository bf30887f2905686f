#include "loop/waiter.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "loop/timing.h"

namespace loop {

namespace {
// The running handler's waiter and timing, one per thread.
template <class T>
thread_local T* current = nullptr;
}  // namespace

// Not inline: a handler may continue on another thread, so the thread's storage is looked
// up afresh on every call.
__attribute__((noinline)) Waiter* CurrentWaiter() { return current<Waiter>; }
__attribute__((noinline)) Waiter* SetWaiter(Waiter* waiter) {
  return std::exchange(current<Waiter>, waiter);
}
__attribute__((noinline)) Timing* CurrentTiming() { return current<Timing>; }
__attribute__((noinline)) Timing* SetTiming(Timing* timing) {
  return std::exchange(current<Timing>, timing);
}

bool WaitReadable(int fd, std::unique_ptr<SocketWatch>& watch, Deadline deadline) {
  const Span waiting(&Timing::database);
  if (Waiter* waiter = CurrentWaiter()) return waiter->WaitReadable(fd, watch, deadline);
  return PollReadable(fd, deadline);
}

namespace {

bool Poll(int fd, short events, Deadline deadline) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // reading or writing reports what is wrong
  }
}

}  // namespace

bool PollReadable(int fd, Deadline deadline) { return Poll(fd, POLLIN, deadline); }

bool PollWritable(int fd, Deadline deadline) { return Poll(fd, POLLOUT, deadline); }

}  // namespace loop
