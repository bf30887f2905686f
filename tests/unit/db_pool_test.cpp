/*
 * Tests the connection pool, and the transactions that run on it, against in-memory connections.
 * MakePool hands the pool an opener that builds FakeConn objects, and opener calls, closes and
 * statements are recorded in a World that the test reads afterwards. A connection goes back to the
 * pool when its Lease is destroyed or Reset, so the braces and the order of locals in a test
 * decide when that happens. The World is declared before the pool because the opener and the
 * connections keep references to it. Work done by the pool's background thread is awaited with
 * Eventually.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/pool.h"
#include "db/transaction.h"
#include "loop/waiter.h"

namespace {

using namespace std::chrono_literals;

// What the fake connections report, shared with the test.
struct World {
  // Counts each call of the opener, refused ones included, whereas opened counts successes only.
  std::atomic<int> attempts{0};
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
  std::atomic<int> opening{0};
  // Highest number of opener calls that were in progress at the same moment.
  std::atomic<int> peak_opening{0};
  std::chrono::milliseconds open_time{0};  // set before the pool exists
  // Read after the open_time sleep, so a change made while an open is in progress still decides
  // its outcome.
  std::atomic<bool> refuse{false};
  std::atomic<bool> refuse_begin{false};
  std::vector<std::string> calls;  // single-threaded tests only
};

// A connection without a server. The public flags are what Broken, InTransaction and LooksAlive
// report, so a test can spoil a leased connection and watch how the pool treats it.
class FakeConn : public db::Conn {
 public:
  explicit FakeConn(World& w) : w_(w) {}
  ~FakeConn() override { ++w_.closed; }

  // Records the SQL as it arrives, after any placeholder rewriting, and ignores the values. The
  // empty outcome has no rows, which the QueryRow test depends on.
  common::Result<db::StatementOutcome> Run(std::string_view sql, const std::vector<db::Value>&,
                                           db::StatementKind) override {
    w_.calls.emplace_back(sql);
    return db::StatementOutcome{};
  }
  common::Status Begin() override { return Simple("BEGIN", true); }
  common::Status Commit() override { return Simple("COMMIT", false); }
  common::Status Rollback() override { return Simple("ROLLBACK", false); }
  common::Status Ping() override { return common::Ok(); }
  bool Broken() const override { return broken; }
  bool InTransaction() const override { return in_tx; }
  bool LooksAlive() override { return alive; }

  bool broken = false;
  bool in_tx = false;
  bool alive = true;

 private:
  // The call is recorded before a refusal, so a refused BEGIN still appears in calls. A refusal
  // marks the connection broken and leaves in_tx unchanged. Otherwise BEGIN sets in_tx, and COMMIT
  // and ROLLBACK clear it.
  common::Status Simple(const char* what, bool opens) {
    w_.calls.emplace_back(what);
    if (opens && w_.refuse_begin) {
      broken = true;
      return common::Error{"begin refused", common::ErrorKind::kDatabase};
    }
    in_tx = opens;
    return common::Ok();
  }
  World& w_;
};

std::shared_ptr<db::Pool> MakePool(World& w, db::PoolLimits limits = {}) {
  return db::Pool::Create(limits, [&w]() -> common::Result<std::unique_ptr<db::Conn>> {
    ++w.attempts;
    const int now = ++w.opening;
    // Lock-free maximum. A failed exchange reloads seen, so the loop ends once now is stored or a
    // higher peak is found: with now 2 and a peak of 1 it stores 2, but if another thread has just
    // stored 3, it stops.
    for (int seen = w.peak_opening;
         now > seen && !w.peak_opening.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(w.open_time);
    // Leaves the in-progress count before the refusal check, so failed opens do not inflate later
    // peaks.
    --w.opening;
    if (w.refuse) return common::Error{"connection refused", common::ErrorKind::kDatabase};
    ++w.opened;
    return std::unique_ptr<db::Conn>(std::make_unique<FakeConn>(w));
  });
}

// The downcast holds because the opener in MakePool creates nothing but FakeConn.
FakeConn& Fake(db::Lease& lease) { return static_cast<FakeConn&>(*lease); }

const common::RequestContext kCtx;

// Each lease ends with its loop pass, so the second and third Acquire find the connection idle.
TEST(DbPoolTest, ReusesAHealthyIdleConnection) {
  World w;
  auto pool = MakePool(w);
  for (int i = 0; i < 3; ++i) {
    auto lease = pool->Acquire(kCtx);
    ASSERT_TRUE(lease.ok());
  }
  EXPECT_EQ(w.opened, 1);
  EXPECT_EQ(pool->open_count(), 1u);
  EXPECT_EQ(pool->idle_count(), 1u);
}

// Moving opened_at back stands in for eleven minutes passing and relies on the default
// max_lifetime being shorter than that.
TEST(DbPoolTest, DiscardsConnectionsThatMustNotBeReused) {
  struct Case {
    const char* name;
    void (*spoil)(FakeConn&);
  };
  const Case cases[] = {
      {"broken", [](FakeConn& c) { c.broken = true; }},
      {"inside a transaction", [](FakeConn& c) { c.in_tx = true; }},
      {"past its lifetime", [](FakeConn& c) { c.opened_at -= 11min; }},
  };
  for (const Case& c : cases) {
    World w;
    auto pool = MakePool(w);
    {
      auto lease = pool->Acquire(kCtx);
      ASSERT_TRUE(lease.ok());
      c.spoil(Fake(*lease));
    }
    // Checked without waiting: the connection is closed during its return, not later by the
    // background thread.
    EXPECT_EQ(w.closed, 1) << c.name;
    EXPECT_EQ(pool->open_count(), 0u) << c.name;
    ASSERT_TRUE(pool->Acquire(kCtx).ok()) << c.name;
    EXPECT_EQ(w.opened, 2) << c.name;
  }
}

// A dead peer is not noticed when the connection is returned, hence the idle count of 1. The next
// Acquire checks LooksAlive, closes the dead connection and opens another in its place, so
// open_count stays at 1.
TEST(DbPoolTest, IdleConnectionWhoseServerWentAwayIsReplacedOnAcquire) {
  World w;
  auto pool = MakePool(w);
  {
    auto lease = pool->Acquire(kCtx);
    ASSERT_TRUE(lease.ok());
    Fake(*lease).alive = false;  // the server restarts while the connection sits idle
  }
  EXPECT_EQ(pool->idle_count(), 1u);
  auto lease = pool->Acquire(kCtx);
  ASSERT_TRUE(lease.ok());
  EXPECT_TRUE(Fake(*lease).alive);
  EXPECT_EQ(w.opened, 2);
  EXPECT_EQ(w.closed, 1);
  EXPECT_EQ(pool->open_count(), 1u);
}

// The pool's background thread retires connections; give it a moment.
template <typename Pred>
bool Eventually(Pred pred) {
  // The limit is a ceiling for failures, not a delay: the predicate is tested before the clock, so
  // a condition that already holds returns at once.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(DbPoolTest, SurplusIdleIsReusedAtOnceAndClosedDownToMaxIdleWhenItStaysIdle) {
  World w;
  db::PoolLimits limits;
  limits.max_idle = 2;
  limits.surplus_idle_time = 200ms;
  auto pool = MakePool(w, limits);
  // The vector holds four leases at the same time, which forces four connections, and returns them
  // all when the lambda ends.
  auto burst = [&] {
    std::vector<db::Lease> leases;
    for (int i = 0; i < 4; ++i) leases.push_back(std::move(pool->Acquire(kCtx)).value());
  };
  burst();
  burst();  // a second burst right away finds the first one's connections
  // All four outlive the first burst although max_idle is 2, because surplus connections may stay
  // for surplus_idle_time. The second burst has to start within those 200ms.
  EXPECT_EQ(w.opened, 4);
  EXPECT_TRUE(Eventually([&] { return pool->idle_count() == 2; }));
  EXPECT_EQ(pool->open_count(), 2u);
  EXPECT_EQ(w.closed, 2);
}

TEST(DbPoolTest, QuietPoolClosesIdleConnectionsAtTheirLifetime) {
  World w;
  db::PoolLimits limits;
  limits.max_lifetime = 100ms;
  auto pool = MakePool(w, limits);
  // The temporary lease ends with this statement. Nobody calls the pool afterwards, so only its
  // background thread can close the connection.
  ASSERT_TRUE(pool->Acquire(kCtx).ok());
  EXPECT_EQ(pool->idle_count(), 1u);
  EXPECT_TRUE(Eventually([&] { return w.closed == 1; }));
  EXPECT_EQ(pool->open_count(), 0u);
}

TEST(DbPoolTest, WaitsForAReleaseWhenAllAreBusy) {
  World w;
  db::PoolLimits limits;
  limits.max_open = 1;
  auto pool = MakePool(w, limits);
  auto first = std::move(pool->Acquire(kCtx)).value();
  std::thread releaser([&] {
    std::this_thread::sleep_for(100ms);
    first.Reset();
  });
  const auto start = std::chrono::steady_clock::now();
  auto second = pool->Acquire(kCtx);
  releaser.join();
  ASSERT_TRUE(second.ok());
  // The bound is below the 100ms sleep because the releaser may begin sleeping before start is
  // taken.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
  EXPECT_EQ(w.opened, 1);
}

TEST(DbPoolTest, WaitEndsWithAnErrorOnTimeoutOrCancellation) {
  World w;
  db::PoolLimits limits;
  limits.max_open = 1;
  limits.wait_timeout = 100ms;
  auto pool = MakePool(w, limits);
  auto busy = std::move(pool->Acquire(kCtx)).value();

  auto timed_out = pool->Acquire(kCtx);
  ASSERT_FALSE(timed_out.ok());
  EXPECT_NE(timed_out.error().message.find("pool exhausted"), std::string::npos);
  EXPECT_EQ(timed_out.error().kind, common::ErrorKind::kDatabase);
  // A caller that times out must also leave the line, or it would keep counting as waiting.
  EXPECT_EQ(pool->counts().waiting, 0u);

  common::RequestContext ctx;
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    ctx.Cancel();
  });
  // The long timeout makes sure that cancellation, and not the clock, ends the second wait. It
  // takes a new pool, as the first one was created with 100ms.
  limits.wait_timeout = 10s;
  auto patient = MakePool(w, limits);
  auto held = std::move(patient->Acquire(kCtx)).value();
  auto cancelled = patient->Acquire(ctx);
  canceller.join();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().message, "context canceled");
}

TEST(DbPoolTest, FailedConnectGivesItsSlotBackAndTheErrorText) {
  World w;
  w.refuse = true;
  db::PoolLimits limits;
  limits.max_open = 1;
  auto pool = MakePool(w, limits);
  // With max_open at 1, a slot lost in the first pass would make the second one wait for a free
  // slot instead of reporting the refusal again.
  for (int i = 0; i < 2; ++i) {
    auto lease = pool->Acquire(kCtx);
    ASSERT_FALSE(lease.ok());
    EXPECT_EQ(lease.error().message, "connection refused");
  }
  EXPECT_EQ(pool->open_count(), 0u);
  w.refuse = false;
  EXPECT_TRUE(pool->Acquire(kCtx).ok());
}

TEST(DbPoolTest, ClosedPoolRefusesAndClosesReturningConnections) {
  World w;
  auto pool = MakePool(w);
  auto lease = std::move(pool->Acquire(kCtx)).value();
  pool->Close();
  EXPECT_EQ(pool->Acquire(kCtx).error().message, "sql: database is closed");
  // The lease survives Close, and its connection is closed on return instead of becoming idle.
  lease.Reset();
  EXPECT_EQ(w.closed, 1);
  EXPECT_EQ(pool->open_count(), 0u);
}

TEST(DbPoolTest, ManyThreadsNeverExceedMaxOpen) {
  World w;
  db::PoolLimits limits;
  limits.max_open = 3;
  limits.max_idle = 2;
  // With no grace period for surplus connections, closes mix with the 400 acquisitions and put the
  // slot accounting under more strain.
  limits.surplus_idle_time = 0ms;
  auto pool = MakePool(w, limits);
  std::atomic<int> in_use{0}, peak{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto lease = pool->Acquire(kCtx);
        if (!lease.ok()) {
          ++failures;
          continue;
        }
        // Raised after Acquire and lowered before the lease ends, so in_use never exceeds the
        // number of leases really held.
        const int now = ++in_use;
        int seen = peak;
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --in_use;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_LE(peak, 3);
  EXPECT_TRUE(Eventually([&] { return pool->open_count() <= 2; }));
  // Each opened connection must be either closed or still counted by the pool.
  EXPECT_EQ(w.opened - w.closed, static_cast<int>(pool->open_count()));
}

TEST(DbPoolTest, CallersInLineAreServedInArrivalOrder) {
  World w;
  db::PoolLimits limits;
  limits.max_open = 1;
  auto pool = MakePool(w, limits);
  auto held = std::move(pool->Acquire(kCtx)).value();
  std::mutex mu;
  std::vector<int> served;
  std::vector<std::thread> line;
  for (int i = 0; i < 4; ++i) {
    line.emplace_back([&, i] {
      auto lease = pool->Acquire(kCtx);
      std::lock_guard lock(mu);
      // Recorded while the lease is still held. With a single connection the next caller cannot be
      // served before this entry is written, so the vector shows the true order.
      served.push_back(lease.ok() ? i : -1);
    });
    // The next thread starts only once this one is counted as waiting, which fixes the arrival
    // order: for i = 2 the count must reach 3.
    ASSERT_TRUE(
        Eventually([&] { return pool->counts().waiting == static_cast<std::size_t>(i) + 1; }));
  }
  held.Reset();
  for (auto& t : line) t.join();
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3}));
}

TEST(DbPoolTest, ABurstOpensAFewAtATimeAndTakesWhatIsReleasedMeanwhile) {
  World w;
  w.open_time = 100ms;
  db::PoolLimits limits;
  limits.max_opening = 2;
  auto pool = MakePool(w, limits);
  std::atomic<int> failures{0};
  std::vector<std::thread> burst;
  for (int i = 0; i < 12; ++i) {
    burst.emplace_back([&] {
      auto lease = pool->Acquire(kCtx);
      if (!lease.ok()) ++failures;
      // The lease is held during this sleep and returned when the lambda ends.
      std::this_thread::sleep_for(5ms);
    });
  }
  for (auto& t : burst) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_LE(w.peak_opening, 2);
  // The first two opens finish after about 100ms. Their connections then come free every 5ms or
  // so, which serves the other callers sooner than new 100ms opens could.
  EXPECT_LT(w.opened, 12);  // most were served by connections given back
}

// A server whose connection slots are full refuses new connections while the pool's own
// still work: the line waits for those instead of failing, and the refusals are not repeated
// without pause.
TEST(DbPoolTest, RefusedOpensLeaveTheLineToConnectionsGivenBack) {
  World w;
  auto pool = MakePool(w);
  auto held = std::move(pool->Acquire(kCtx)).value();
  w.refuse = true;
  common::Result<db::Lease> waited = common::Error{"not served"};
  std::thread caller([&] { waited = pool->Acquire(kCtx); });
  // The first attempt opened the held connection, and the second is the caller's refused one.
  ASSERT_TRUE(Eventually([&] { return w.attempts == 2; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(pool->counts().waiting, 1u);
  EXPECT_EQ(w.attempts, 2);
  // The refusal is still in force, so only the returned connection can end the wait.
  held.Reset();
  caller.join();
  EXPECT_TRUE(waited.ok());
}

TEST(DbPoolTest, MinIdleIsOpenedAtOnceAndKeptThroughLifetimeEnds) {
  World w;
  db::PoolLimits limits;
  limits.min_idle = 3;
  limits.max_lifetime = 150ms;
  auto pool = MakePool(w, limits);
  // No Acquire is made in this test: the pool fills itself up to min_idle.
  EXPECT_TRUE(Eventually([&] { return pool->idle_count() == 3; }));
  // Three closes with three idle again means the first set reached its lifetime and was replaced,
  // hence at least six opens.
  EXPECT_TRUE(Eventually([&] { return w.closed >= 3 && pool->idle_count() == 3; }));
  EXPECT_GE(w.opened, 6);
  EXPECT_EQ(pool->open_count(), 3u);
}

TEST(DbPoolTest, MinIdleRefillPausesWhileTheDatabaseRefuses) {
  World w;
  w.refuse = true;
  db::PoolLimits limits;
  limits.min_idle = 2;
  auto pool = MakePool(w, limits);
  std::this_thread::sleep_for(300ms);
  // Two missing connections allow for two rounds of two attempts in 300ms. A refill without a
  // pause would go far beyond that.
  EXPECT_LE(w.attempts, 4);
  EXPECT_EQ(pool->open_count(), 0u);
  w.refuse = false;
  EXPECT_TRUE(Eventually([&] { return pool->idle_count() == 2; }));
}

// --- transactions over the pool ---------------------------------------------------------

db::Session PgSession() { return {db::Dialect::kPostgres, false}; }

TEST(DbTransactionTest, CommitReturnsTheConnectionAndEndsTheTransaction) {
  World w;
  auto pool = MakePool(w);
  {
    db::Transaction tx(pool, PgSession(), kCtx);
    ASSERT_TRUE(tx.Exec(kCtx, "UPDATE t SET a = ?", {std::int64_t{1}}).ok());
    ASSERT_TRUE(tx.Commit().ok());
    EXPECT_EQ(tx.Exec(kCtx, "UPDATE t SET a = 2").error().message,
              "sql: transaction has already been committed or rolled back");
    // The repeated Commit fails and the late Rollback does nothing. Neither reaches the
    // connection, so calls ends with COMMIT.
    EXPECT_FALSE(tx.Commit().ok());
    tx.Rollback();
  }
  EXPECT_EQ(w.calls, (std::vector<std::string>{"BEGIN", "UPDATE t SET a = $1", "COMMIT"}));
  EXPECT_EQ(pool->idle_count(), 1u);
}

// The destructor sends ROLLBACK before the connection goes back. That clears in_tx, so the pool
// keeps the connection instead of discarding it as one inside a transaction.
TEST(DbTransactionTest, DestroyingAnOpenTransactionRollsBack) {
  World w;
  auto pool = MakePool(w);
  {
    auto tx = std::make_unique<db::Transaction>(pool, PgSession(), kCtx);
    ASSERT_TRUE(tx->Query(kCtx, "SELECT 1").ok());
  }
  EXPECT_EQ(w.calls, (std::vector<std::string>{"BEGIN", "SELECT 1", "ROLLBACK"}));
  EXPECT_EQ(pool->idle_count(), 1u);
}

// A constructor cannot return an error, so the transaction stores the failed Acquire and reports
// it from the calls that follow. Rollback has nothing to undo and may be repeated.
TEST(DbTransactionTest, FailedBeginIsCarriedByEveryLaterCall) {
  World w;
  w.refuse = true;
  auto pool = MakePool(w);
  db::Transaction tx(pool, PgSession(), kCtx);
  EXPECT_EQ(tx.Query(kCtx, "SELECT 1").error().message, "connection refused");
  EXPECT_EQ(tx.Insert(kCtx, "INSERT INTO t (a) VALUES (1)", {}, "id").error().message,
            "connection refused");
  EXPECT_EQ(tx.Commit().error().message, "connection refused");
  tx.Rollback();
  tx.Rollback();
  EXPECT_TRUE(w.calls.empty());
}

TEST(DbTransactionTest, RefusedBeginDiscardsTheConnection) {
  World w;
  w.refuse_begin = true;
  auto pool = MakePool(w);
  db::Transaction tx(pool, PgSession(), kCtx);
  EXPECT_EQ(tx.Exec(kCtx, "UPDATE t SET a = 1").error().message, "begin refused");
  // The transaction object is still alive here, so the broken connection was given up when BEGIN
  // failed and not in the destructor.
  EXPECT_EQ(pool->open_count(), 0u);
}

TEST(DbTransactionTest, CancelledRequestStopsBeforeTheStatement) {
  World w;
  auto pool = MakePool(w);
  common::RequestContext ctx;
  db::Transaction tx(pool, PgSession(), ctx);
  ctx.Cancel();
  EXPECT_EQ(tx.Exec(ctx, "UPDATE t SET a = 1").error().message, "context canceled");
  // The context is checked before the SQL is sent, so the UPDATE is missing. ROLLBACK is missing
  // too, because the transaction is still open at this point.
  EXPECT_EQ(w.calls, (std::vector<std::string>{"BEGIN"}));

  // Started with a context that is already cancelled, so the error arises in the constructor and
  // Commit only reports it.
  db::Transaction late(pool, PgSession(), ctx);
  EXPECT_EQ(late.Commit().error().message, "context canceled");
}

// FakeConn returns no rows, and QueryRow turns that into a not-found error instead of an empty
// success.
TEST(DbTransactionTest, QueryRowWithoutRowsIsNotFound) {
  World w;
  auto pool = MakePool(w);
  db::Transaction tx(pool, PgSession(), kCtx);
  auto row = tx.QueryRow(kCtx, "SELECT a FROM t WHERE id = ?", {std::int64_t{9}});
  ASSERT_FALSE(row.ok());
  EXPECT_TRUE(row.error().IsNotFound());
  EXPECT_EQ(row.error().message, "record not found");
}

// Offers the transaction interface without a pool, so callers handle a missing database like any
// other failed start.
TEST(DbTransactionTest, FailedTransactionWithoutAHandle) {
  auto tx = db::FailedTransaction(common::Error{"database is not connected"});
  EXPECT_EQ(tx->Exec(kCtx, "UPDATE t SET a = 1").error().message, "database is not connected");
  EXPECT_EQ(tx->Commit().error().message, "database is not connected");
  tx->Rollback();
}

}  // namespace

// Stands in for a handler running on the event loop: leaving the loop is recorded and,
// as on a worker thread, no waiter is set afterwards.
class RecordingWaiter : public loop::Waiter {
 public:
  // Installs itself and remembers the waiter it replaces. Nested instances therefore have to be
  // destroyed in reverse order, which scoping ensures.
  RecordingWaiter() { previous_ = loop::SetWaiter(this); }
  ~RecordingWaiter() override { loop::SetWaiter(previous_); }
  bool WaitReadable(int, std::unique_ptr<loop::SocketWatch>&, loop::Deadline) override {
    return true;
  }
  void LeaveLoop() override {
    ++left;
    // With no waiter set, later blocking steps of the same call run as on a worker thread and are
    // not counted again.
    loop::SetWaiter(nullptr);
  }
  // One handler only: nothing else ever holds its turn.
  void Suspend() override {}
  void Wake() override {}
  int left = 0;

 private:
  loop::Waiter* previous_;
};

TEST(DbPoolTest, OnTheEventLoopOnlyAnIdleConnectionIsTakenWithoutLeavingIt) {
  World w;
  db::PoolLimits limits;
  limits.max_open = 1;
  auto pool = MakePool(w, limits);
  {
    RecordingWaiter waiter;
    // The pool is still empty, so this has to open a connection and leaves the loop once.
    auto opened = pool->Acquire(kCtx);  // opening blocks
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(waiter.left, 1);
  }
  {
    RecordingWaiter waiter;
    auto idle = pool->Acquire(kCtx);
    ASSERT_TRUE(idle.ok());
    EXPECT_EQ(waiter.left, 0);
    // Replaces waiter as the current one, so leaving the loop for the coming wait is counted
    // separately from the idle case above.
    RecordingWaiter other;
    std::thread releaser([&] {
      std::this_thread::sleep_for(50ms);
      idle->Reset();
    });
    auto waited = pool->Acquire(kCtx);  // all busy: the wait happens off the loop
    releaser.join();
    ASSERT_TRUE(waited.ok());
    EXPECT_EQ(other.left, 1);
  }
  // One connection served the open, the idle reuse and the wait.
  EXPECT_EQ(w.opened, 1);
}
