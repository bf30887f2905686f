#include "metrics/histogram.h"

#include <algorithm>

namespace metrics {

void Histogram::Observe(std::chrono::nanoseconds elapsed) {
  const std::int64_t ns = std::max<std::int64_t>(0, elapsed.count());
  // The first bound not below the value: a value equal to a bound belongs to its bucket.
  const auto bucket = static_cast<std::size_t>(
      std::lower_bound(kBucketBoundsNs.begin(), kBucketBoundsNs.end(), ns) -
      kBucketBoundsNs.begin());
  buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
  sum_ns_.fetch_add(static_cast<std::uint64_t>(ns), std::memory_order_relaxed);
}

HistogramSnapshot Histogram::Snapshot() const {
  HistogramSnapshot out;
  std::uint64_t running = 0;
  for (std::size_t i = 0; i < buckets_.size(); ++i) {
    running += buckets_[i].load(std::memory_order_relaxed);
    out.cumulative[i] = running;
  }
  out.sum_ns = sum_ns_.load(std::memory_order_relaxed);
  return out;
}

}  // namespace metrics
