#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace http {

// Figures of the server's budgets, summed over the servers of the process, for whoever
// reports them (metrics). Counters only grow; the queue lengths go up and down.
struct LoadCounters {
  // Blocking requests waiting for a worker thread.
  std::atomic<std::size_t> blocking_waiting{0};
  // Password-hashing requests waiting for one of their own threads.
  std::atomic<std::size_t> cpu_waiting{0};
  // Connections closed as soon as accepted because the connection budget was spent.
  std::atomic<std::uint64_t> refused_connections{0};
  // Requests answered 503 because a body budget or a queue was full.
  std::atomic<std::uint64_t> busy_answers{0};
  // Connections accepted and not yet closed.
  std::atomic<std::size_t> open_connections{0};
};

LoadCounters& Load();

inline std::size_t BlockingQueueLength() { return Load().blocking_waiting.load(); }
inline std::size_t CpuQueueLength() { return Load().cpu_waiting.load(); }
inline std::uint64_t RefusedConnections() { return Load().refused_connections.load(); }
inline std::uint64_t BusyAnswers() { return Load().busy_answers.load(); }
inline std::size_t OpenConnections() { return Load().open_connections.load(); }

// Lists these figures in the metrics, read at each scrape. Idempotent; called when the metrics
// listener starts.
void ExposeLoadMetrics();

}  // namespace http
