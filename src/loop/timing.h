#pragma once

#include <chrono>

namespace loop {

// Where one request's handler spent its time waiting, for the request log when
// REQUEST_TIMING is on. The handler's own code runs in the rest of its time.
struct Timing {
  std::chrono::nanoseconds database{0};  // for the database's answers
  std::chrono::nanoseconds pool{0};      // for a connection: one in line or one being opened
  std::chrono::nanoseconds handover{0};  // for a worker thread, after leaving the event loop
};

// The timing of the handler running on this thread, if it keeps one. A handler parked on
// the event loop takes it along: the loop puts it back when the handler resumes, on
// whichever thread.
Timing* CurrentTiming();
// Sets this thread's timing and returns the previous one.
Timing* SetTiming(Timing* timing);

// Makes `timing` the current one until its end, then puts back the one before; with none,
// leaves the current one as it is.
class KeepTiming {
 public:
  explicit KeepTiming(Timing* timing)
      : outer_(timing ? SetTiming(timing) : nullptr), set_(timing != nullptr) {}
  ~KeepTiming() {
    if (set_) SetTiming(outer_);
  }
  KeepTiming(const KeepTiming&) = delete;
  KeepTiming& operator=(const KeepTiming&) = delete;

 private:
  Timing* outer_;
  bool set_;
};

// Adds the time from its construction to its end to one span of the current handler's
// timing, if it keeps one.
class Span {
 public:
  explicit Span(std::chrono::nanoseconds Timing::*span)
      : timing_(CurrentTiming()),
        span_(span),
        start_(timing_ ? std::chrono::steady_clock::now()
                       : std::chrono::steady_clock::time_point{}) {}
  ~Span() {
    if (timing_) timing_->*span_ += std::chrono::steady_clock::now() - start_;
  }
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  Timing* timing_;
  std::chrono::nanoseconds Timing::*span_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace loop
