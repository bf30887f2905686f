#include "db/pool.h"

#include <algorithm>
#include <string>

#include "common/logger.h"
#include "common/stdout_lines.h"
#include "loop/blocking.h"
#include "loop/timing.h"
#include "loop/waiter.h"
#include "metrics/metrics.h"

namespace db {
namespace {

// How often a caller in line looks at its request's cancellation.
constexpr auto kWaitSlice = std::chrono::milliseconds(50);
// How long opening pauses after an open failed while other connections could still serve
// the callers in line (the server's connection slots are full, say).
constexpr auto kOpenPause = std::chrono::seconds(1);
constexpr const char* kWaitInLine = "a wait for a pooled database connection";

common::Error DatabaseError(std::string message) {
  return {std::move(message), common::ErrorKind::kDatabase};
}

common::Error Closed() { return DatabaseError("sql: database is closed"); }

common::Error Cancelled() { return common::Error{"context canceled"}; }

common::Error Exhausted(std::chrono::steady_clock::duration waited) {
  return DatabaseError("database connection pool exhausted: no connection was free within " +
                       std::to_string(std::chrono::ceil<std::chrono::seconds>(waited).count()) +
                       " s");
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
  limits.max_open = std::max<std::size_t>(limits.max_open, 1);
  limits.max_opening = std::clamp<std::size_t>(limits.max_opening, 1, limits.max_open);
  limits.min_idle = std::min(limits.min_idle, limits.max_open);
  // Idle connections of the floor are never surplus.
  limits.max_idle = std::max(limits.max_idle, limits.min_idle);
  return std::shared_ptr<Pool>(new Pool(limits, std::move(connect)));
}

Pool::Pool(PoolLimits limits, Connector connect)
    : limits_(limits),
      connect_(std::move(connect)),
      reaper_([this](std::stop_token stop) { Reap(stop); }) {
  for (std::size_t i = 0; i < limits_.max_opening; ++i) {
    openers_.emplace_back([this](std::stop_token stop) { OpenLoop(stop); });
  }
}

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
  std::unique_lock lock(mu_);
  for (;;) {
    if (closed_) return Closed();
    if (ctx.cancelled()) return Cancelled();
    if (auto conn = TakeIdle(lock)) return Lease(shared_from_this(), std::move(conn));
    if (closed_) return Closed();
    // Waiting in line blocks. A handler on the event loop leaves it first and then looks
    // again: a connection may have come back meanwhile.
    if (loop::CurrentWaiter() != nullptr) {
      lock.unlock();
      loop::WillBlock(kWaitInLine);
      lock.lock();
      continue;
    }
    loop::WillBlock(kWaitInLine);
    auto served = WaitInLine(lock, ctx);
    if (!served.ok()) return served.error();
    return Lease(shared_from_this(), std::move(served).value());
  }
}

std::optional<Lease> Pool::TryAcquire() {
  std::unique_lock lock(mu_);
  if (closed_) return std::nullopt;
  if (auto conn = TakeIdle(lock)) return Lease(shared_from_this(), std::move(conn));
  return std::nullopt;
}

std::unique_ptr<Conn> Pool::TakeIdle(std::unique_lock<std::mutex>& lock) {
  while (!idle_.empty()) {
    std::unique_ptr<Conn> candidate = std::move(idle_.back().conn);
    idle_.pop_back();
    lock.unlock();
    const bool usable = !Expired(*candidate, Clock::now()) && candidate->LooksAlive();
    if (usable) {
      lock.lock();
      return candidate;
    }
    Discard(std::move(candidate));
    lock.lock();
  }
  return nullptr;
}

common::Result<std::unique_ptr<Conn>> Pool::WaitInLine(std::unique_lock<std::mutex>& lock,
                                                       const common::RequestContext& ctx) {
  const metrics::PoolWaitTimer timer;
  const loop::Span waiting(&loop::Timing::pool);
  const auto deadline = Clock::now() + limits_.wait_timeout;
  Waiter me;
  waiters_.push_back(&me);
  open_wanted_.notify_one();
  while (!me.served) {
    std::optional<common::Error> gave_up;
    if (ctx.cancelled()) {
      gave_up = Cancelled();
    } else if (Clock::now() >= deadline) {
      gave_up = Exhausted(limits_.wait_timeout);
      metrics::CountPoolWaitTimeout();
    }
    if (gave_up) {
      std::erase(waiters_, &me);
      return *gave_up;
    }
    me.ready.wait_for(lock, kWaitSlice);
  }
  if (me.error) return *me.error;
  return std::move(me.conn);
}

void Pool::HandOverLocked(std::unique_ptr<Conn> conn, Clock::time_point now) {
  if (!waiters_.empty()) {
    Waiter* first = waiters_.front();
    waiters_.pop_front();
    first->conn = std::move(conn);
    first->served = true;
    first->ready.notify_one();
    return;
  }
  idle_.push_back({std::move(conn), now});
  // Only the newcomer's lifetime and the surplus can move the next look earlier.
  const auto due = std::min(EndOfLife(*idle_.back().conn), SurplusDueLocked());
  if (due < reap_at_) {
    reap_at_ = due;
    reap_.notify_one();
  }
}

void Pool::Release(std::unique_ptr<Conn> conn) {
  const auto now = Clock::now();
  const bool reusable = !conn->Broken() && !conn->InTransaction() && !Expired(*conn, now);
  {
    std::lock_guard lock(mu_);
    if (reusable && !closed_) {
      HandOverLocked(std::move(conn), now);
      return;
    }
    --open_;
  }
  conn.reset();  // one that was not kept closes outside the lock
  open_wanted_.notify_one();
}

void Pool::Discard(std::unique_ptr<Conn> conn) {
  conn.reset();
  {
    std::lock_guard lock(mu_);
    --open_;
  }
  open_wanted_.notify_one();
}

bool Pool::OpenWantedLocked(Clock::time_point now) const {
  if (closed_ || open_ >= limits_.max_open || opening_ >= limits_.max_opening) return false;
  if (now < open_after_) return false;
  return waiters_.size() > opening_ || open_ < limits_.min_idle;
}

void Pool::OpenLoop(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    const auto now = Clock::now();
    if (!OpenWantedLocked(now)) {
      // Everything but the end of a pause notifies; a bounded wait, since the clock's far end
      // does not survive conversion in the wait.
      const auto at = open_after_ > now ? open_after_ : now + std::chrono::hours(1);
      open_wanted_.wait_until(lock, stop, at, [&] { return OpenWantedLocked(Clock::now()); });
      continue;
    }
    ++open_;
    ++opening_;
    lock.unlock();
    auto opened = connect_();
    metrics::CountConnectionOpen(opened.ok());
    Deliver(std::move(opened));
    lock.lock();
  }
}

void Pool::Deliver(common::Result<std::unique_ptr<Conn>> opened) {
  std::unique_lock lock(mu_);
  --opening_;
  if (opened.ok() && !closed_) {
    HandOverLocked(std::move(opened).value(), Clock::now());
    return;
  }
  --open_;
  if (opened.ok()) {
    lock.unlock();  // closed meanwhile: the connection closes outside the lock
    opened->reset();
    return;
  }
  // With no other connection to serve it, the first caller in line gets the error: the
  // database is away or refuses, and failing at once beats waiting out the wait limit.
  // Otherwise the line waits for connections given back, and opening pauses rather than
  // asking a server that refuses again and again.
  if (waiters_.empty() || open_ > opening_) {
    open_after_ = Clock::now() + kOpenPause;
    const std::size_t in_use = open_ - opening_ - idle_.size();
    lock.unlock();
    // No caller reports this one, so the log does.
    common::WriteStdoutLine(common::FormatLogLine(
        "database connection not opened, trying again in " + std::to_string(kOpenPause.count()) +
        " s (" + std::to_string(in_use) + " in use): " + opened.error().message));
    return;
  }
  Waiter* first = waiters_.front();
  waiters_.pop_front();
  first->error = opened.error();
  first->served = true;
  first->ready.notify_one();
}

void Pool::Close() {
  std::vector<Idle> to_close;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    to_close.swap(idle_);
    open_ -= to_close.size();
    for (Waiter* waiter : waiters_) {
      waiter->error = Closed();
      waiter->served = true;
      waiter->ready.notify_one();
    }
    waiters_.clear();
  }
  // No connection is being opened or closed in the background once this returns.
  for (std::jthread& opener : openers_) opener.request_stop();
  for (std::jthread& opener : openers_) {
    if (opener.joinable()) opener.join();
  }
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
      open_wanted_.notify_one();  // a connection of the floor is replaced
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

PoolCounts Pool::counts() const {
  std::lock_guard lock(mu_);
  return {open_, idle_.size(), opening_, waiters_.size()};
}

}  // namespace db
