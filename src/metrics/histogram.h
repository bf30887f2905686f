#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace metrics {

// Upper bounds of the latency buckets, from half a millisecond to ten seconds: a request
// or a pool wait that takes longer is already a failure worth an alert, whatever its size.
inline constexpr std::array<std::int64_t, 14> kBucketBoundsNs = {
    500'000,       1'000'000,     2'500'000,     5'000'000,     10'000'000,
    25'000'000,    50'000'000,    100'000'000,   250'000'000,   500'000'000,
    1'000'000'000, 2'500'000'000, 5'000'000'000, 10'000'000'000};

// What a histogram held at one moment: per-bucket counts already summed up to each bound,
// the last one being +Inf, so the last equals the count of observations.
struct HistogramSnapshot {
  std::array<std::uint64_t, kBucketBoundsNs.size() + 1> cumulative{};
  std::uint64_t sum_ns = 0;
  std::uint64_t count() const { return cumulative.back(); }
};

// A latency histogram that any thread observes into without a lock. Each bucket counts only
// its own range; the running sums are formed when read, so a reader never sees a bucket
// above a larger bound hold less than one below it.
class Histogram {
 public:
  constexpr Histogram() = default;
  void Observe(std::chrono::nanoseconds elapsed);
  HistogramSnapshot Snapshot() const;

 private:
  std::array<std::atomic<std::uint64_t>, kBucketBoundsNs.size() + 1> buckets_{};
  std::atomic<std::uint64_t> sum_ns_{0};
};

}  // namespace metrics
