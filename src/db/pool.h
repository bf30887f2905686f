#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "common/request_context.h"
#include "common/result.h"
#include "db/conn.h"

namespace db {

class Pool;

// A connection borrowed from the pool; going out of scope gives it back.
class Lease {
 public:
  Lease() = default;
  Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Conn> conn)
      : pool_(std::move(pool)), conn_(std::move(conn)) {}
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&& other) noexcept;
  ~Lease() { Reset(); }

  explicit operator bool() const { return conn_ != nullptr; }
  Conn* operator->() const { return conn_.get(); }
  Conn& operator*() const { return *conn_; }

  // Gives the connection back now.
  void Reset();

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Conn> conn_;
};

struct PoolLimits {
  std::size_t max_open = 50;
  std::size_t max_idle = 25;
  std::chrono::steady_clock::duration max_lifetime = std::chrono::minutes(10);
  // Idle connections beyond max_idle are closed once they have stayed idle this long. A
  // load that swings around max_idle then reuses them instead of closing one and opening
  // another many times a second: a connection takes tens of milliseconds to open (SCRAM,
  // a new server process), and up to a second while the cores are busy with requests.
  std::chrono::steady_clock::duration surplus_idle_time = std::chrono::seconds(1);
  // How long a caller waits for a free connection when all are busy.
  std::chrono::steady_clock::duration wait_timeout = std::chrono::seconds(30);
};

// Connections opened on demand up to max_open. A released connection is kept for reuse
// only when it is healthy, has no transaction open and is younger than max_lifetime;
// otherwise it is closed. A background thread closes idle connections when they reach
// max_lifetime and those beyond max_idle after surplus_idle_time. Thread-safe.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  static std::shared_ptr<Pool> Create(PoolLimits limits, Connector connect);
  ~Pool();

  common::Result<Lease> Acquire(const common::RequestContext& ctx);
  // Closes the idle connections, stops the background closer and refuses further
  // acquisitions; connections in use are closed when released.
  void Close();

  std::size_t open_count() const;
  std::size_t idle_count() const;

 private:
  friend class Lease;
  using Clock = std::chrono::steady_clock;
  struct Idle {
    std::unique_ptr<Conn> conn;
    Clock::time_point since;
  };

  Pool(PoolLimits limits, Connector connect);

  void Release(std::unique_ptr<Conn> conn);
  // Closes a connection that was counted as open.
  void Discard(std::unique_ptr<Conn> conn);
  // When `conn` reaches max_lifetime (never without one).
  Clock::time_point EndOfLife(const Conn& conn) const;
  bool Expired(const Conn& conn, Clock::time_point now) const;
  // When the longest idle of the connections beyond max_idle is due to close (never
  // without a surplus).
  Clock::time_point SurplusDueLocked() const;
  // The reaper's loop, and the two halves of one pass under the lock: what to close now,
  // and when to look again.
  void Reap(std::stop_token stop);
  std::vector<std::unique_ptr<Conn>> TakeRetiredLocked(Clock::time_point now);
  Clock::time_point NextReapLocked() const;

  const PoolLimits limits_;
  const Connector connect_;
  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::vector<Idle> idle_;  // most recently released last; taken from the back
  std::size_t open_ = 0;    // idle, in use and being opened
  bool closed_ = false;
  // When the reaper looks next; a release that needs an earlier look wakes it.
  Clock::time_point reap_at_ = Clock::time_point::max();
  std::condition_variable_any reap_;
  std::jthread reaper_;  // last: stopped and joined before the rest goes
};

}  // namespace db
