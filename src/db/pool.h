#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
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
  // How long a caller waits for a connection when none is idle.
  std::chrono::steady_clock::duration wait_timeout = std::chrono::seconds(30);
  // Connections being opened at once. Each open starts a server process and a password
  // exchange that compete with the requests for the same cores; a burst opening fifty at
  // once makes every one of them slow, so a burst waits for these few and for released
  // connections instead.
  std::size_t max_opening = 2;
  // Opened at start and kept open whatever the load (lifetime ends and broken connections
  // are replaced).
  std::size_t min_idle = 0;
};

// What the pool holds right now, read under one lock.
struct PoolCounts {
  std::size_t open = 0;  // idle, in use and being opened
  std::size_t idle = 0;
  std::size_t opening = 0;
  std::size_t waiting = 0;  // callers in line for a connection
};

// Connections opened up to max_open by background openers, at most max_opening at a time,
// while callers wait in line. A caller takes an idle connection when one is there; otherwise
// it joins the line and gets, in arrival order, whichever comes first: a connection given
// back or a newly opened one. A released connection is kept only when it is healthy, has no
// transaction open and is younger than max_lifetime; otherwise it is closed. A background
// thread closes idle connections when they reach max_lifetime and those beyond max_idle
// after surplus_idle_time. Thread-safe.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  static std::shared_ptr<Pool> Create(PoolLimits limits, Connector connect);
  ~Pool();

  // Fails with a database error when no connection comes within wait_timeout, or with the
  // error of the open that was to serve this caller.
  common::Result<Lease> Acquire(const common::RequestContext& ctx);
  // An idle connection when there is one, without waiting or opening one: for a caller
  // with another way to go.
  std::optional<Lease> TryAcquire();
  // Closes the idle connections, stops the background threads and refuses further
  // acquisitions; connections in use are closed when released.
  void Close();

  PoolCounts counts() const;
  std::size_t open_count() const { return counts().open; }
  std::size_t idle_count() const { return counts().idle; }
  std::size_t max_open() const { return limits_.max_open; }

 private:
  friend class Lease;
  using Clock = std::chrono::steady_clock;
  struct Idle {
    std::unique_ptr<Conn> conn;
    Clock::time_point since;
  };
  // A caller in line; filled by whoever serves it, under the lock.
  struct Waiter {
    std::unique_ptr<Conn> conn;
    std::optional<common::Error> error;
    bool served = false;
    std::condition_variable ready;
  };

  Pool(PoolLimits limits, Connector connect);

  // The most recently released idle connection that is still usable, or null; one found
  // expired or dead is closed on the way.
  std::unique_ptr<Conn> TakeIdle(std::unique_lock<std::mutex>& lock);

  common::Result<std::unique_ptr<Conn>> WaitInLine(std::unique_lock<std::mutex>& lock,
                                                   const common::RequestContext& ctx);
  void Release(std::unique_ptr<Conn> conn);
  // Gives a usable connection to the first caller in line, or keeps it idle.
  void HandOverLocked(std::unique_ptr<Conn> conn, Clock::time_point now);
  // Closes a connection that was counted as open.
  void Discard(std::unique_ptr<Conn> conn);
  // One opened connection is wanted: for a caller in line not yet covered by an open under
  // way, or to bring the pool up to min_idle; not during a pause after a failed open.
  bool OpenWantedLocked(Clock::time_point now) const;
  void OpenLoop(std::stop_token stop);
  void Deliver(common::Result<std::unique_ptr<Conn>> opened);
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
  std::vector<Idle> idle_;       // most recently released last; taken from the back
  std::deque<Waiter*> waiters_;  // in arrival order; never non-empty while idle_ is
  std::size_t open_ = 0;         // idle, in use and being opened
  std::size_t opening_ = 0;
  bool closed_ = false;
  // After an open failed that no caller got the error of, opening pauses until then.
  Clock::time_point open_after_ = Clock::time_point::min();
  std::condition_variable_any open_wanted_;
  // When the reaper looks next; a release that needs an earlier look wakes it.
  Clock::time_point reap_at_ = Clock::time_point::max();
  std::condition_variable_any reap_;
  // Last: stopped and joined before the rest goes.
  std::vector<std::jthread> openers_;
  std::jthread reaper_;
};

}  // namespace db
