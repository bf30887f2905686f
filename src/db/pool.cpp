#include "db/pool.h"

#include <algorithm>
#include <string>

#include "db/event_loop.h"

namespace db {
namespace {

// How often a waiting caller looks at its request's cancellation.
constexpr auto kWaitSlice = std::chrono::milliseconds(50);

common::Error DatabaseError(std::string message) {
  return {std::move(message), common::ErrorKind::kDatabase};
}

}  // namespace

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    Reset();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
  }
  return *this;
}

void Lease::Reset() {
  if (conn_) pool_->Release(std::move(conn_));
  pool_.reset();
}

std::shared_ptr<Pool> Pool::Create(PoolLimits limits, Connector connect) {
  return std::shared_ptr<Pool>(new Pool(limits, std::move(connect)));
}

Pool::Pool(PoolLimits limits, Connector connect)
    : limits_(limits),
      connect_(std::move(connect)),
      reaper_([this](std::stop_token stop) { Reap(stop); }) {}

Pool::~Pool() = default;

Pool::Clock::time_point Pool::EndOfLife(const Conn& conn) const {
  return limits_.max_lifetime.count() > 0 ? conn.opened_at + limits_.max_lifetime
                                          : Clock::time_point::max();
}

bool Pool::Expired(const Conn& conn, Clock::time_point now) const { return now >= EndOfLife(conn); }

Pool::Clock::time_point Pool::SurplusDueLocked() const {
  return idle_.size() > limits_.max_idle ? idle_.front().since + limits_.surplus_idle_time
                                         : Clock::time_point::max();
}

common::Result<Lease> Pool::Acquire(const common::RequestContext& ctx) {
  const auto deadline = std::chrono::steady_clock::now() + limits_.wait_timeout;
  for (;;) {
    std::unique_ptr<Conn> candidate;
    {
      std::unique_lock lock(mu_);
      // On the event loop only an idle connection may be taken: opening one or waiting for
      // one blocks, so that happens after leaving the loop.
      const bool on_loop = CurrentLoopWaiter() != nullptr;
      while (!on_loop && !closed_ && idle_.empty() && open_ >= limits_.max_open) {
        if (ctx.cancelled()) return common::Error{"context canceled"};
        if (std::chrono::steady_clock::now() >= deadline) {
          return DatabaseError("database connection pool exhausted: all " +
                               std::to_string(limits_.max_open) +
                               " connections stayed busy while waiting");
        }
        freed_.wait_for(lock, kWaitSlice);
      }
      if (closed_) return DatabaseError("sql: database is closed");
      if (ctx.cancelled()) return common::Error{"context canceled"};
      if (on_loop && idle_.empty()) {
        lock.unlock();
        LeaveLoop();
        continue;
      }
      if (!idle_.empty()) {
        candidate = std::move(idle_.back().conn);
        idle_.pop_back();
      } else {
        ++open_;
      }
    }
    if (!candidate) {
      auto opened = connect_();
      if (!opened.ok()) {
        {
          std::lock_guard lock(mu_);
          --open_;
        }
        freed_.notify_one();
        return opened.error();
      }
      return Lease(shared_from_this(), std::move(opened).value());
    }
    if (!Expired(*candidate, std::chrono::steady_clock::now()) && candidate->LooksAlive()) {
      return Lease(shared_from_this(), std::move(candidate));
    }
    Discard(std::move(candidate));
  }
}

void Pool::Release(std::unique_ptr<Conn> conn) {
  const auto now = Clock::now();
  const bool reusable = !conn->Broken() && !conn->InTransaction() && !Expired(*conn, now);
  {
    std::lock_guard lock(mu_);
    if (reusable && !closed_) {
      idle_.push_back({std::move(conn), now});
      // Only the newcomer's lifetime and the surplus can move the next look earlier.
      const auto due = std::min(EndOfLife(*idle_.back().conn), SurplusDueLocked());
      if (due < reap_at_) {
        reap_at_ = due;
        reap_.notify_one();
      }
    } else {
      --open_;
    }
  }
  conn.reset();  // one that was not kept closes outside the lock
  freed_.notify_one();
}

void Pool::Discard(std::unique_ptr<Conn> conn) {
  conn.reset();
  {
    std::lock_guard lock(mu_);
    --open_;
  }
  freed_.notify_one();
}

void Pool::Close() {
  std::vector<Idle> to_close;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    to_close.swap(idle_);
    open_ -= to_close.size();
  }
  freed_.notify_all();
  // No connection is being closed in the background once this returns.
  reaper_.request_stop();
  if (reaper_.joinable()) reaper_.join();
}

void Pool::Reap(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (auto retired = TakeRetiredLocked(Clock::now()); !retired.empty()) {
      open_ -= retired.size();
      lock.unlock();
      retired.clear();
      freed_.notify_all();
      lock.lock();
      continue;
    }
    reap_at_ = NextReapLocked();
    // A bounded wait: the clock's far end does not survive conversion in the wait.
    const auto at = std::min(reap_at_, Clock::now() + std::chrono::hours(1));
    reap_.wait_until(lock, stop, at, [&] { return reap_at_ < at; });
  }
}

std::vector<std::unique_ptr<Conn>> Pool::TakeRetiredLocked(Clock::time_point now) {
  std::vector<std::unique_ptr<Conn>> retired;
  std::erase_if(idle_, [&](Idle& idle) {
    if (!Expired(*idle.conn, now)) return false;
    retired.push_back(std::move(idle.conn));
    return true;
  });
  // The surplus goes longest idle first; those were released first.
  std::size_t surplus = 0;
  while (idle_.size() - surplus > limits_.max_idle &&
         now - idle_[surplus].since >= limits_.surplus_idle_time) {
    retired.push_back(std::move(idle_[surplus].conn));
    ++surplus;
  }
  idle_.erase(idle_.begin(), idle_.begin() + static_cast<std::ptrdiff_t>(surplus));
  return retired;
}

Pool::Clock::time_point Pool::NextReapLocked() const {
  auto next = SurplusDueLocked();
  for (const Idle& idle : idle_) next = std::min(next, EndOfLife(*idle.conn));
  return next;
}

std::size_t Pool::open_count() const {
  std::lock_guard lock(mu_);
  return open_;
}

std::size_t Pool::idle_count() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

}  // namespace db
