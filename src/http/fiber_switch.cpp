#include "http/fiber_switch.h"

#if defined(__SANITIZE_ADDRESS__)
#define TALLIROW_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALLIROW_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define TALLIROW_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TALLIROW_TSAN 1
#endif
#endif

#if defined(TALLIROW_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(TALLIROW_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace http {

FiberSwitch::FiberSwitch() {
#if defined(TALLIROW_TSAN)
  tsan_fiber_ = __tsan_create_fiber(0);
#endif
}

FiberSwitch::~FiberSwitch() {
#if defined(TALLIROW_TSAN)
  __tsan_destroy_fiber(tsan_fiber_);
#endif
}

void FiberSwitch::SetStack(const boost::context::stack_context& stack) {
  stack_bottom_ = static_cast<const char*>(stack.sp) - stack.size;
  stack_size_ = stack.size;
}

// Only ThreadSanitizer needs to know: the creation's first frames on the handler's stack
// would otherwise be pushed on the thread's call stack and never popped there. They touch
// no stack memory AddressSanitizer watches.
void FiberSwitch::BeginCreation() {
#if defined(TALLIROW_TSAN)
  tsan_from_ = __tsan_get_current_fiber();
  __tsan_switch_to_fiber(tsan_fiber_, 0);
#endif
}

void FiberSwitch::EndCreation() {
#if defined(TALLIROW_TSAN)
  __tsan_switch_to_fiber(tsan_from_, 0);
#endif
}

void* FiberSwitch::Enter() {
  void* saved = nullptr;
#if defined(TALLIROW_ASAN)
  __sanitizer_start_switch_fiber(&saved, stack_bottom_, stack_size_);
#endif
#if defined(TALLIROW_TSAN)
  tsan_from_ = __tsan_get_current_fiber();
  __tsan_switch_to_fiber(tsan_fiber_, 0);
#endif
  return saved;
}

void FiberSwitch::Back([[maybe_unused]] void* saved) {
#if defined(TALLIROW_ASAN)
  __sanitizer_finish_switch_fiber(saved, nullptr, nullptr);
#endif
#if defined(TALLIROW_TSAN)
  __tsan_switch_to_fiber(tsan_from_, 0);
#endif
}

void FiberSwitch::Arrived() {
#if defined(TALLIROW_ASAN)
  __sanitizer_finish_switch_fiber(fake_stack_, &from_bottom_, &from_size_);
#endif
}

void FiberSwitch::Leave() {
#if defined(TALLIROW_ASAN)
  __sanitizer_start_switch_fiber(&fake_stack_, from_bottom_, from_size_);
#endif
}

void FiberSwitch::Exit() {
#if defined(TALLIROW_ASAN)
  // No saved fake stack: the handler's stack is not coming back.
  __sanitizer_start_switch_fiber(nullptr, from_bottom_, from_size_);
#endif
}

}  // namespace http
