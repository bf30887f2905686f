#pragma once

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <functional>

namespace http {

// Threads for work that blocks, with a bounded waiting room: work that finds `limit` items
// already waiting for a thread is refused at once, so that a flood is answered instead of
// being queued behind for as long as it lasts. `gauge` mirrors the waiting count for
// reporting.
class WorkQueue {
 public:
  WorkQueue(std::size_t threads, std::size_t limit, std::atomic<std::size_t>& gauge);
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Queues `work` unless the waiting room is full; false then, and `work` is dropped.
  bool TryPost(std::function<void()> work);
  // Queues `work` whatever the count: for a handler already admitted that must move off
  // its event loop halfway.
  void Post(std::function<void()> work);
  // Items queued and not yet started.
  std::size_t waiting() const { return waiting_.load(std::memory_order_relaxed); }
  // Waits for every queued item to finish.
  void Join() { pool_.join(); }

 private:
  void Enqueue(std::function<void()> work);

  boost::asio::thread_pool pool_;
  const std::size_t limit_;
  std::atomic<std::size_t> waiting_{0};
  std::atomic<std::size_t>& gauge_;
};

}  // namespace http
