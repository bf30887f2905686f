/*
 * Runs blocking work on a thread pool and counts what has not started yet, so that TryPost can
 * refuse at the limit.
 */
#include "http/work_queue.h"

#include <algorithm>
#include <boost/asio/post.hpp>

namespace http {

WorkQueue::WorkQueue(std::size_t threads, std::size_t limit, std::atomic<std::size_t>& gauge)
    : pool_(std::max<std::size_t>(1, threads)), limit_(limit), gauge_(gauge) {}

bool WorkQueue::TryPost(std::function<void()> work) {
  // Counting first keeps two callers from both taking the last place. With a limit of 2, earlier
  // counts 0 and 1 pass and 2 is undone.
  if (waiting_.fetch_add(1, std::memory_order_relaxed) >= limit_) {
    waiting_.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  Enqueue(std::move(work));
  return true;
}

void WorkQueue::Post(std::function<void()> work) {
  waiting_.fetch_add(1, std::memory_order_relaxed);
  Enqueue(std::move(work));
}

void WorkQueue::Enqueue(std::function<void()> work) {
  gauge_.fetch_add(1, std::memory_order_relaxed);
  boost::asio::post(pool_, [this, work = std::move(work)] {
    // Lowered before the work runs, so running items take no waiting place.
    waiting_.fetch_sub(1, std::memory_order_relaxed);
    gauge_.fetch_sub(1, std::memory_order_relaxed);
    work();
  });
}

}  // namespace http
