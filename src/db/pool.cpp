#include "db/pool.h"

#include <string>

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

Pool::~Pool() = default;

bool Pool::Expired(const Conn& conn, std::chrono::steady_clock::time_point now) const {
  return limits_.max_lifetime.count() > 0 && now - conn.opened_at >= limits_.max_lifetime;
}

common::Result<Lease> Pool::Acquire(const common::RequestContext& ctx) {
  const auto deadline = std::chrono::steady_clock::now() + limits_.wait_timeout;
  for (;;) {
    std::unique_ptr<Conn> candidate;
    {
      std::unique_lock lock(mu_);
      while (!closed_ && idle_.empty() && open_ >= limits_.max_open) {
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
      if (!idle_.empty()) {
        candidate = std::move(idle_.back());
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
  const auto now = std::chrono::steady_clock::now();
  const bool reusable = !conn->Broken() && !conn->InTransaction() && !Expired(*conn, now);
  std::vector<std::unique_ptr<Conn>> to_close;
  {
    std::lock_guard lock(mu_);
    if (reusable && !closed_ && idle_.size() < limits_.max_idle) {
      idle_.push_back(std::move(conn));
    } else {
      to_close.push_back(std::move(conn));
    }
    // Old idle connections are retired here too, so a quiet pool does not keep them.
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (Expired(**it, now)) {
        to_close.push_back(std::move(*it));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
    open_ -= to_close.size();
  }
  freed_.notify_all();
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
  std::vector<std::unique_ptr<Conn>> to_close;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    to_close.swap(idle_);
    open_ -= to_close.size();
  }
  freed_.notify_all();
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
