// The driver layer against a real server. Runs when TEST_DB_KIND (postgres or mysql) and
// TEST_DB_HOST, TEST_DB_PORT, TEST_DB_USER, TEST_DB_PASSWORD, TEST_DB_NAME are set;
// skipped otherwise when run by hand, a failure under the test command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/db.h"
#include "db/handle.h"
#include "db/mysql/connection.h"
#include "db/pool.h"
#include "db/postgres/connection.h"
#include "db/tx_retry.h"
#include "http/loop_task.h"
#include "http/work_queue.h"
#include "loop/waiter.h"
#include "metrics/metrics.h"
#include "strict_tests.h"

namespace {

// Shared by the whole suite and never cancelled; the cancellation test builds a context of its
// own.
const common::RequestContext kCtx;

// A variable that is unset and one set to the empty string read the same.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::optional<db::Config> ConfigFromEnv() {
  // Only the kind decides whether the tests have a server. The other variables are passed on as
  // they are, so one left out travels as an empty string.
  const std::string kind = Env("TEST_DB_KIND");
  if (kind != "postgres" && kind != "mysql") return std::nullopt;
  db::Config c;
  c.dialect = kind == "postgres" ? db::Dialect::kPostgres : db::Dialect::kMySQL;
  c.host = Env("TEST_DB_HOST");
  c.port = Env("TEST_DB_PORT");
  c.user = Env("TEST_DB_USER");
  c.password = Env("TEST_DB_PASSWORD");
  c.database = Env("TEST_DB_NAME");
  return c;
}

// Gives the error's message in place of the text, so a failed read shows up in the comparison's
// output instead of dereferencing a result that holds no value.
std::string Value(const common::Result<std::string>& r) { return r.ok() ? *r : r.error().message; }

// A driver connection that notes what it is asked to send: "begin", "commit", "rollback" and
// each statement as "run " and its first word.
class Recording final : public db::Conn {
 public:
  // The log is held by reference: it must outlive this connection and must not move in memory
  // while the connection exists.
  Recording(std::unique_ptr<db::Conn> inner, std::vector<std::string>& sent)
      : inner_(std::move(inner)), sent_(sent) {}

  common::Result<db::StatementOutcome> Run(std::string_view sql, const std::vector<db::Value>& p,
                                           db::StatementKind kind) override {
    // Noted before the call, so a statement that the server refuses is in the log as well.
    Note(sql);
    return inner_->Run(sql, p, kind);
  }
  std::vector<common::Result<db::StatementOutcome>> RunBatch(const std::vector<Query>& queries,
                                                             bool commit) override {
    // Every query of the batch is noted up front, including those that an earlier failure may keep
    // from running.
    for (const Query& q : queries) Note(q.sql);
    if (commit) sent_.push_back("commit");
    return inner_->RunBatch(queries, commit);
  }
  bool Pipelines() const override { return inner_->Pipelines(); }
  // The inner call is an argument, so it has finished by the time Noted writes the word. The word
  // is written whether the call succeeded or not.
  common::Status Begin() override { return Noted("begin", inner_->Begin()); }
  common::Status Commit() override { return Noted("commit", inner_->Commit()); }
  common::Status Rollback() override { return Noted("rollback", inner_->Rollback()); }
  common::Status Ping() override { return inner_->Ping(); }
  bool Broken() const override { return inner_->Broken(); }
  bool InTransaction() const override { return inner_->InTransaction(); }
  bool LooksAlive() override { return inner_->LooksAlive(); }

 private:
  // Keeps six characters, which is exactly SELECT, INSERT, UPDATE or COMMIT; a longer keyword
  // would be cut.
  void Note(std::string_view sql) { sent_.push_back("run " + std::string(sql.substr(0, 6))); }
  common::Status Noted(const char* what, common::Status outcome) {
    sent_.push_back(what);
    return outcome;
  }

  std::unique_ptr<db::Conn> inner_;
  std::vector<std::string>& sent_;
};

// The value of an unlabelled counter in the metrics scrape.
double Counter(const std::string& name) {
  std::istringstream lines(metrics::Render());
  for (std::string line; std::getline(lines, line);) {
    // The space after the name makes the match exact: a longer name with the same beginning, a
    // labelled series or a # comment line does not count.
    if (line.rfind(name + " ", 0) == 0) return std::stod(line.substr(name.size() + 1));
  }
  // No such line in the scrape. A real count is not negative, so -1 cannot be mistaken for one.
  return -1;
}

// Opens one handle for the whole suite and gives each test a fresh table. SetUp creates the table
// and TearDown drops it, both through db_; helpers turn @ in a statement into the table's quoted
// name. Tests that need other pool limits or a record of what was sent open handles of their own
// from a copy of config_, and still see the same table.
class DbIntegrationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without a configuration db_ stays null, which is what SetUp looks at to skip each test.
    if (auto c = ConfigFromEnv()) {
      config_ = *c;
      auto opened = db::DB::Open(*c);
      ASSERT_TRUE(opened.ok()) << opened.error().message;
      db_ = *opened;
    }
  }
  // Closes the shared handle at the end of the suite rather than during static destruction.
  static void TearDownTestSuite() { db_.reset(); }

  void SetUp() override {
    if (!db_) SKIP_OR_FAIL_UNDER_TEST_COMMAND("TEST_DB_KIND and TEST_DB_* are not set");
    // The process id keeps two runs on one machine from using the same table in a shared database.
    table_ = "db_it_probe_" + std::to_string(::getpid());
    // Clears what a run that died early may have left under the same process id. The double quotes
    // suit both servers, since the dialect translation turns them into backticks for MySQL.
    Exec("DROP TABLE IF EXISTS \"" + table_ + "\"");
    // The two tables differ where the servers do: PostgreSQL has no unsigned integers, and
    // DATETIME(3) keeps milliseconds only. Times written by the tests therefore must not be finer
    // than a millisecond.
    Exec(postgres() ? "CREATE TABLE \"" + table_ +
                          "\" (id BIGSERIAL PRIMARY KEY, n BIGINT, u BIGINT, s VARCHAR(255), "
                          "t TEXT, d DECIMAL, at TIMESTAMPTZ)"
                    : "CREATE TABLE \"" + table_ +
                          "\" (id BIGINT AUTO_INCREMENT PRIMARY KEY, n BIGINT, u BIGINT "
                          "UNSIGNED, s VARCHAR(255), t LONGTEXT, d DOUBLE, at DATETIME(3))");
  }
  void TearDown() override {
    // TearDown runs even after a skip in SetUp, when there is no handle to use.
    if (db_) Exec("DROP TABLE IF EXISTS \"" + table_ + "\"");
  }

  static bool postgres() { return config_.dialect == db::Dialect::kPostgres; }
  // A handle whose every connection notes what it sends in a log of its own (in `logs`).
  static std::shared_ptr<db::DB> Recorded(std::vector<std::vector<std::string>>& logs,
                                          std::size_t max_open) {
    logs.reserve(16);  // connections hold their log by reference: no reallocation
    // The connector owns the mutex jointly, so it lasts as long as the pool can open connections.
    // The logs are only borrowed: a test must declare them before the handle so that they are
    // destroyed after it.
    auto mutex = std::make_shared<std::mutex>();
    db::Connector connect = [&logs, mutex]() -> common::Result<std::unique_ptr<db::Conn>> {
      auto conn = postgres() ? db::postgres::Connect(config_) : db::mysql::Connect(config_);
      if (!conn.ok()) return conn.error();
      // Taken after connecting, so slow connects do not wait for each other; it guards only the
      // growth of logs.
      std::lock_guard lock(*mutex);
      // One more entry than the capacity would reallocate the vector and leave every open
      // connection with a dangling log, so the connector reports an error instead.
      if (logs.size() == logs.capacity()) return common::Error{"too many connections"};
      return std::unique_ptr<db::Conn>(
          std::make_unique<Recording>(std::move(conn).value(), logs.emplace_back()));
    };
    db::PoolLimits limits;
    limits.max_open = max_open;
    return std::make_shared<db::PooledDB>(db::Pool::Create(limits, std::move(connect)),
                                          db::Session{config_.dialect, false});
  }
  // A failed ASSERT leaves only this helper. The calling test records the failure but carries on
  // with its next line.
  void Exec(const std::string& sql) {
    auto r = db_->Exec(kCtx, sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error().message;
  }
  // Replaces each @ with the quoted table name, even inside a literal, so test statements must not
  // use @ for anything else. "SELECT n FROM @" becomes SELECT n FROM "db_it_probe_123" for process
  // 123.
  std::string Sql(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '@') {
        out += "\"" + table_ + "\"";
      } else {
        out += text[i];
      }
    }
    return out;
  }
  // Takes exactly six values in column order (n, u, s, t, d, at) and gives back the generated id.
  common::Result<std::int64_t> InsertRow(std::vector<db::Value> v) {
    return db_->Insert(kCtx, Sql("INSERT INTO @ (n, u, s, t, d, at) VALUES (?, ?, ?, ?, ?, ?)"), v,
                       "id");
  }

  // config_ and db_ are static and serve every test, so a test that needs other settings changes a
  // copy. table_ belongs to the single test.
  static inline db::Config config_;
  static inline std::shared_ptr<db::DB> db_;
  std::string table_;
};

// Stands in for the event loop: records every wait for the server's answer (and waits as a
// worker would) and every move off the loop.
class CountingWaiter : public loop::Waiter {
 public:
  // Installs itself for the object's lifetime, and the destructor puts the previous waiter back.
  // It should be declared before any transaction it is to watch, so that it is still in place when
  // the transaction is destroyed.
  CountingWaiter() { previous_ = loop::SetWaiter(this); }
  ~CountingWaiter() override { loop::SetWaiter(previous_); }
  // Blocks in a poll until the socket is readable or the deadline passes. No loop is running here
  // that could watch the socket, so the watch argument is left alone.
  bool WaitReadable(int fd, std::unique_ptr<loop::SocketWatch>&, loop::Deadline deadline) override {
    ++waits;
    return loop::PollReadable(fd, deadline);
  }
  void LeaveLoop() override { ++left; }
  // One handler only: nothing else ever holds its turn.
  void Suspend() override {}
  void Wake() override {}
  int waits = 0;
  int left = 0;

 private:
  loop::Waiter* previous_;
};

TEST_F(DbIntegrationTest, OnTheEventLoopStatementsAndTransactionsWaitThroughTheLoop) {
  Exec(Sql("INSERT INTO @ (n) VALUES (1)"));  // an idle connection to take without leaving
  CountingWaiter waiter;
  // The 50 ms sleep makes sure the answer is not already there, so the driver has to wait for it.
  auto slow = db_->Query(kCtx, postgres() ? "SELECT pg_sleep(0.05)" : "SELECT SLEEP(0.05)");
  ASSERT_TRUE(slow.ok()) << slow.error().message;
  auto tx = db_->Begin(kCtx);
  auto n = tx->Exec(kCtx, Sql("UPDATE @ SET n = n + 1"));
  ASSERT_TRUE(n.ok()) << n.error().message;
  ASSERT_TRUE(tx->Commit().ok());
  // Zero means that neither the query nor the transaction had to move off the loop.
  EXPECT_EQ(waiter.left, 0);
  // A lower bound, because the number of round trips depends on the server: PostgreSQL sends BEGIN
  // together with the first statement.
  EXPECT_GE(waiter.waits, 2);
}

TEST_F(DbIntegrationTest, WrongPasswordFailsAtOpenWithTheServersText) {
  // Works on a copy, since config_ also serves the tests that follow.
  db::Config bad = config_;
  bad.password += "-wrong";
  auto opened = db::DB::Open(bad);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind, common::ErrorKind::kDatabase);
  EXPECT_NE(
      opened.error().message.find(postgres() ? "password authentication failed" : "Access denied"),
      std::string::npos)
      << opened.error().message;
}

TEST_F(DbIntegrationTest, ValuesRoundTripWithTheirTypes) {
  const common::Time at = common::FromCivilUTC(2025, 1, 1, 0, 0, 0, 123'000'000);
  // Longer than the 65,535 bytes a MySQL TEXT can hold, which is why that column is LONGTEXT
  // there.
  const std::string long_text(100'000, 'x');
  // The emoji takes four bytes in UTF-8, more than MySQL's three-byte utf8 character set can
  // store, so the session's character set is tested along with the types.
  auto id = InsertRow(
      {std::int64_t{-42}, std::uint64_t{7}, std::string("héllo 🗳"), long_text, 1500.25, at});
  ASSERT_TRUE(id.ok()) << id.error().message;
  // The table was created for this test alone, so its first generated id is 1.
  EXPECT_EQ(*id, 1);
  auto row = db_->QueryRow(kCtx, Sql("SELECT id, n, u, s, t, d, at FROM @ WHERE id = ?"), {*id});
  ASSERT_TRUE(row.ok()) << row.error().message;
  EXPECT_EQ(*row->Int(0), 1);
  EXPECT_EQ(*row->Int(1), -42);
  EXPECT_EQ(*row->Uint(2), 7u);
  EXPECT_EQ(Value(row->Text(3)), "héllo 🗳");
  EXPECT_EQ(Value(row->Text(4)), long_text);
  EXPECT_DOUBLE_EQ(*row->Double(5), 1500.25);
  EXPECT_EQ(*row->Time(6), at);
  // A time cell read as text comes out in RFC 3339 form, not in the server's own notation.
  EXPECT_EQ(Value(row->Text(6)), "2025-01-01T00:00:00.123Z");
}

TEST_F(DbIntegrationTest, NullCellsFailTypedReadsWithTheColumnName) {
  auto id = InsertRow({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
  ASSERT_TRUE(id.ok()) << id.error().message;
  // With at selected first, s has column index 1, the index that the error message must name.
  auto row = db_->QueryRow(kCtx, Sql("SELECT at, s FROM @"));
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row->Text(1).error().message,
            R"(sql: Scan error on column index 1, name "s": converting NULL to string is )"
            "unsupported");
  // The optional read takes NULL as an absent value, where the typed read above reports an error.
  EXPECT_FALSE(row->OptTime(0).has_value());
}

TEST_F(DbIntegrationTest, DateTimesAreStoredAsTheSessionSays) {
  // 2025-01-01 07:00:00 at +07:00.
  const common::Time t = common::FromCivilUTC(2025, 1, 1, 0, 0, 0);
  ASSERT_TRUE(InsertRow({nullptr, nullptr, nullptr, nullptr, nullptr, t}).ok());
  if (postgres()) {
    auto zone = db_->QueryRow(kCtx, "SHOW TimeZone");
    ASSERT_TRUE(zone.ok());
    // The session's zone decides how PostgreSQL prints a TIMESTAMPTZ, so midnight UTC appears
    // below as 07:00:00+07.
    EXPECT_EQ(Value(zone->Text(0)), "Asia/Jakarta");
    auto text = db_->QueryRow(kCtx, Sql("SELECT CAST(at AS TEXT) FROM @"));
    EXPECT_EQ(Value(text->Text(0)), "2025-01-01 07:00:00+07");
  } else {
    auto text = db_->QueryRow(kCtx, Sql("SELECT CAST(at AS CHAR) FROM @"));
    // DATETIME carries no zone, so the stored digits are the UTC wall clock itself.
    EXPECT_EQ(Value(text->Text(0)), "2025-01-01 00:00:00.000");
  }
  // The time is now a search parameter. It must be converted just as it was on insert, or the row
  // is not found.
  auto back = db_->QueryRow(kCtx, Sql("SELECT at FROM @ WHERE at = ?"), {t});
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back->Time(0), t);
}

TEST_F(DbIntegrationTest, AffectedRowsCountChangedRowsOnMysql) {
  ASSERT_TRUE(InsertRow({std::int64_t{1}, nullptr, nullptr, nullptr, nullptr, nullptr}).ok());
  auto same = db_->Exec(kCtx, Sql("UPDATE @ SET n = ?"), {std::int64_t{1}});
  ASSERT_TRUE(same.ok());
  // The row already holds 1. PostgreSQL counts the rows an UPDATE matched, MySQL only those whose
  // values changed.
  EXPECT_EQ(same->affected_rows, postgres() ? 1 : 0);
  auto changed = db_->Exec(kCtx, Sql("UPDATE @ SET n = ?"), {std::int64_t{2}});
  EXPECT_EQ(changed->affected_rows, 1);
}

TEST_F(DbIntegrationTest, NotFoundAndDatabaseErrors) {
  // A missing row is an error for QueryRow, while Query below succeeds with an empty list.
  auto none = db_->QueryRow(kCtx, Sql("SELECT id FROM @ WHERE id = ?"), {std::int64_t{99}});
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().IsNotFound());
  auto list = db_->Query(kCtx, Sql("SELECT id FROM @"));
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->rows.empty());

  auto bad = db_->Query(kCtx, Sql("SELECT nope FROM @"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, common::ErrorKind::kDatabase);
  EXPECT_NE(bad.error().message.find("nope"), std::string::npos) << bad.error().message;
  // The code is the server's own: a five-character SQLSTATE from PostgreSQL, an error number as
  // text from MySQL.
  EXPECT_EQ(bad.error().code, postgres() ? "42703" : "1054");

  common::RequestContext cancelled;
  // Cancelled before the call, so the query has to end with the context's message.
  cancelled.Cancel();
  EXPECT_EQ(db_->Query(cancelled, "SELECT 1").error().message, "context canceled");
}

TEST_F(DbIntegrationTest, TransactionsCommitRollBackAndRollBackWhenDropped) {
  {
    auto tx = db_->Begin(kCtx);
    ASSERT_TRUE(tx->Exec(kCtx, Sql("INSERT INTO @ (n) VALUES (?)"), {std::int64_t{1}}).ok());
    ASSERT_TRUE(tx->Commit().ok());
  }
  {
    auto tx = db_->Begin(kCtx);
    ASSERT_TRUE(tx->Exec(kCtx, Sql("INSERT INTO @ (n) VALUES (?)"), {std::int64_t{2}}).ok());
    tx->Rollback();
  }
  {
    // Neither committed nor rolled back: leaving the scope destroys the transaction, and that
    // alone must undo the insert.
    auto tx = db_->Begin(kCtx);
    ASSERT_TRUE(tx->Exec(kCtx, Sql("INSERT INTO @ (n) VALUES (?)"), {std::int64_t{3}}).ok());
  }
  auto rows = db_->Query(kCtx, Sql("SELECT n FROM @ ORDER BY n"));
  ASSERT_TRUE(rows.ok());
  // Of the rows 1, 2 and 3, only the committed 1 may remain.
  ASSERT_EQ(rows->rows.size(), 1u);
  EXPECT_EQ(*rows->rows[0].Int(0), 1);
}

// On PostgreSQL a transaction's BEGIN is sent with its first statement; on one connection,
// every way that first statement can go must leave the connection fit for the next user.
TEST_F(DbIntegrationTest, FirstStatementOfATransactionFailsOrRetriesCleanly) {
  db::Config single = config_;
  // A single connection serves every step, so whatever state one block leaves behind meets the
  // next one.
  single.max_open = 1;
  auto opened = db::DB::Open(single);
  ASSERT_TRUE(opened.ok());
  std::shared_ptr<db::DB> one = *opened;
  const std::string all = Sql("SELECT * FROM @ ORDER BY id");

  ASSERT_TRUE(one->Query(kCtx, all).ok());  // prepared with the table's current columns
  // Runs on the suite's own handle, so the connection under test gets no notice that its prepared
  // statement is out of date.
  Exec("ALTER TABLE \"" + table_ + "\" ADD COLUMN extra BIGINT");
  {
    auto tx = one->Begin(kCtx);
    auto rows = tx->Query(kCtx, all);  // the server wants it prepared again
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    EXPECT_EQ(rows->columns.back(), "extra");
    ASSERT_TRUE(tx->Exec(kCtx, Sql("INSERT INTO @ (n) VALUES (?)"), {std::int64_t{1}}).ok());
    ASSERT_TRUE(tx->Commit().ok());
  }
  {
    // The highest id present is certain to be taken, so inserting it again breaks the primary key
    // in the transaction's first statement.
    auto taken = one->QueryRow(kCtx, Sql("SELECT MAX(id) FROM @"));
    ASSERT_TRUE(taken.ok());
    auto tx = one->Begin(kCtx);
    auto bad = tx->Exec(kCtx, Sql("INSERT INTO @ (id, n) VALUES (?, ?)"),
                        {*taken->Int(0), std::int64_t{2}});  // a key already in use
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind, common::ErrorKind::kDatabase);
    tx->Rollback();
  }
  {
    auto tx = one->Begin(kCtx);  // nothing sent: committing it is a no-op
    EXPECT_TRUE(tx->Commit().ok());
  }
  auto tx = one->Begin(kCtx);
  ASSERT_TRUE(tx->Exec(kCtx, Sql("INSERT INTO @ (n) VALUES (?)"), {std::int64_t{3}}).ok());
  ASSERT_TRUE(tx->Commit().ok());
  auto rows = one->Query(kCtx, Sql("SELECT n FROM @ ORDER BY n"));
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  // Rows 1 and 3 were committed; 2 belonged to the duplicate key and must have left nothing.
  ASSERT_EQ(rows->rows.size(), 2u);
  EXPECT_EQ(*rows->rows[0].Int(0), 1);
  EXPECT_EQ(*rows->rows[1].Int(0), 3);
}

TEST_F(DbIntegrationTest, BatchedQueriesRunInOrderAndStopAtTheFirstFailure) {
  const std::string count = Sql("SELECT COUNT(*) FROM @");
  {
    auto tx = db_->Begin(kCtx);
    // New statements, one of them twice.
    auto first = tx->QueryBatch(
        kCtx, {{count, {}}, {"SELECT ?", {std::int64_t{2}}}, {"SELECT ?", {std::int64_t{3}}}});
    ASSERT_EQ(first.size(), 3u);
    for (std::size_t i = 0; i < first.size(); ++i) {
      ASSERT_TRUE(first[i].ok()) << first[i].error().message;
      // The count on the empty table is 0, and the other two give back their parameters: index 1
      // gives 2 and index 2 gives 3. A mix-up between the two runs of the same statement would
      // show here.
      EXPECT_EQ(*first[i]->rows[0].Int(0), i == 0 ? 0 : static_cast<std::int64_t>(i + 1));
    }

    ASSERT_TRUE(tx->Exec(kCtx, Sql("INSERT INTO @ (n) VALUES (?)"), {std::int64_t{5}}).ok());
    auto stopped = tx->QueryBatch(
        kCtx, {{Sql("SELECT n FROM @"), {}}, {Sql("SELECT nope FROM @"), {}}, {count, {}}});
    // Three queries but two outcomes: the list ends with the failed one, and the count after it
    // has no entry.
    ASSERT_EQ(stopped.size(), 2u);
    ASSERT_TRUE(stopped[0].ok()) << stopped[0].error().message;
    EXPECT_EQ(*stopped[0]->rows[0].Int(0), 5);
    ASSERT_FALSE(stopped[1].ok());
    EXPECT_NE(stopped[1].error().message.find("nope"), std::string::npos);
    // PostgreSQL refuses further statements in a transaction after an error, so the test goes on
    // in a new one.
    tx->Rollback();
  }
  auto tx = db_->Begin(kCtx);
  auto after = tx->QueryBatch(kCtx, {{count, {}}});
  ASSERT_EQ(after.size(), 1u);
  ASSERT_TRUE(after[0].ok()) << after[0].error().message;
  EXPECT_EQ(*after[0]->rows[0].Int(0), 0);  // the rolled-back insert is gone
  EXPECT_TRUE(tx->Commit().ok());
}

TEST_F(DbIntegrationTest, HeldBackWritesRunBeforeTheNextStatementAndFailInTheirOwnWords) {
  const std::string insert = Sql("INSERT INTO @ (n) VALUES (?)");
  const std::string broken = Sql("INSERT INTO @ (nope) VALUES (?)");
  const std::string count = Sql("SELECT COUNT(*) FROM @");
  {
    // Seen by the next statement; committed with the commit.
    auto tx = db_->Begin(kCtx);
    // Success here does not prove that the insert has run. The count that follows must still
    // include it.
    ASSERT_TRUE(tx->ExecLater(kCtx, insert, {std::int64_t{1}}, "first: ").ok());
    auto seen = tx->QueryRow(kCtx, count);
    ASSERT_TRUE(seen.ok()) << seen.error().message;
    EXPECT_EQ(*seen->Int(0), 1);
    ASSERT_TRUE(tx->ExecLater(kCtx, insert, {std::int64_t{2}}, "second: ").ok());
    ASSERT_TRUE(tx->Commit().ok());
  }
  for (const bool at_commit : {false, true}) {
    SCOPED_TRACE(at_commit ? "failure at the commit" : "failure at the next statement");
    auto tx = db_->Begin(kCtx);
    ASSERT_TRUE(tx->ExecLater(kCtx, insert, {std::int64_t{3}}, "fine: ").ok());
    // The write may be run at once or held back, and both are allowed. If it fails at once, the
    // error is already in held and the block below is skipped.
    common::Status held = tx->ExecLater(kCtx, broken, {std::int64_t{4}}, "broken step: ");
    common::Status failure = held;
    if (held.ok()) {  // held back: the failure surfaces at the next call
      if (at_commit) {
        failure = tx->Commit();
      } else if (auto next = tx->Query(kCtx, count); !next.ok()) {
        failure = next.error();
      }
      ASSERT_FALSE(failure.ok());
      // Tells the caller that the error belongs to the held-back write and not to the call that
      // returned it.
      EXPECT_TRUE(failure.error().IsEarlierStatement());
    }
    ASSERT_FALSE(failure.ok());
    // The text given to ExecLater must lead the message, so the failure names its own step and not
    // the sound insert before it.
    EXPECT_EQ(failure.error().message.rfind("broken step: ", 0), 0u) << failure.error().message;
    EXPECT_NE(failure.error().message.find("nope"), std::string::npos);
    EXPECT_EQ(failure.error().code, postgres() ? "42703" : "1054");
    tx->Rollback();
  }
  // Only the committed rows are there, and the connections are fit for use.
  auto total = db_->QueryRow(kCtx, count);
  ASSERT_TRUE(total.ok()) << total.error().message;
  // The two rows of the first block; the value 3 was inserted in both rounds and rolled back each
  // time.
  EXPECT_EQ(*total->Int(0), 2);
}

TEST_F(DbIntegrationTest, ADeadlockCallsForAnotherTryAndOnlyRollbackFollowsIt) {
  const auto one = InsertRow({std::int64_t{1}, nullptr, nullptr, nullptr, nullptr, nullptr});
  const auto two = InsertRow({std::int64_t{2}, nullptr, nullptr, nullptr, nullptr, nullptr});
  ASSERT_TRUE(one.ok() && two.ok());
  std::vector<std::vector<std::string>> logs;
  // Two connections, one for each transaction. The logs are declared first because the connections
  // write to them.
  auto recorded = Recorded(logs, 2);
  // By key: a scan would also wait for the other's row before filtering it out.
  const std::string lock = Sql("SELECT id FROM @ WHERE id = ? FOR UPDATE");
  const std::string insert = Sql("INSERT INTO @ (n) VALUES (?)");
  auto first = recorded->Begin(kCtx);
  auto second = recorded->Begin(kCtx);
  ASSERT_TRUE(first->Query(kCtx, lock, {*one}).ok());
  ASSERT_TRUE(second->Query(kCtx, lock, {*two}).ok());
  // Each now asks for the other's row: the server breaks the cycle by failing one of them,
  // whose caller then carries on regardless; the other gives up on its own.
  auto carry_on = [&](db::Tx& tx, std::int64_t other) -> common::Status {
    // Waits for the row held by the other transaction. For one of the two callers this ends in the
    // server's deadlock error.
    auto locked = tx.Query(kCtx, lock, {other});
    if (locked.ok()) {
      // The survivor gets its lock once the loser's are released, and then gives up without
      // changing anything.
      tx.Rollback();
      return common::Ok();
    }
    // After the deadlock both the insert and the commit must fail. The logs checked below show
    // that neither was sent.
    EXPECT_FALSE(tx.Exec(kCtx, insert, {std::int64_t{7}}).ok());
    EXPECT_FALSE(tx.Commit().ok());
    tx.Rollback();
    return locked.error();
  };
  common::Status crossed = common::Ok();
  std::thread waiter([&] { crossed = carry_on(*first, *two); });
  // Gives the other thread time to be waiting for its lock before this one closes the cycle.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  common::Status other = carry_on(*second, *one);
  waiter.join();
  // Exactly one side must fail: two successes would mean no deadlock, two failures that the
  // survivor was hurt as well.
  ASSERT_NE(crossed.ok(), other.ok());
  const common::Error& failed = crossed.ok() ? other.error() : crossed.error();
  EXPECT_EQ(failed.code, postgres() ? "40P01" : "1213") << failed.message;
  EXPECT_TRUE(db::Retryable(failed));
  // The loser sent nothing after its failed statement but ROLLBACK: MariaDB would have run
  // the insert on its own.
  const std::vector<std::string> each = {"begin", "run SELECT", "run SELECT", "rollback"};
  // Winner and loser must have the same log, because the loser's refused insert and commit leave
  // no trace. A connection that carried nothing has an empty log and is passed over.
  for (const auto& log : logs) {
    if (!log.empty()) {
      EXPECT_EQ(log, each);
    }
  }
  // Asked through another handle, which would see the insert if it had been committed on its own.
  auto stray = db_->QueryRow(kCtx, Sql("SELECT COUNT(*) FROM @ WHERE n = 7"));
  ASSERT_TRUE(stray.ok());
  EXPECT_EQ(*stray->Int(0), 0);
}

// A Galera cluster may end a transaction for another node's write and answer the next
// statements with success, run on their own. Here a statement of the transaction ends it.
TEST_F(DbIntegrationTest, AReplyWithNoTransactionOpenFailsTheTryWhichRunsAgain) {
  metrics::Enable();
  // The counter covers the whole process, so the test compares the difference and not the value.
  const double ended_before = Counter("tallirow_db_tx_ended_total");
  std::vector<std::vector<std::string>> logs;
  // With one connection both tries land in the same log, in order.
  auto recorded = Recorded(logs, 1);
  const std::string insert = Sql("INSERT INTO @ (n) VALUES (?)");
  int tries = 0;
  common::Status outcome = db::RunWithRetries(kCtx, db::RetryPolicy{}, [&]() -> common::Status {
    auto tx = recorded->Begin(kCtx);
    if (++tries == 1) {
      // Sent as an ordinary statement, COMMIT ends the transaction on the server while the Tx
      // object still counts it as open. The driver has to notice this from the reply.
      auto ended = tx->Exec(kCtx, "COMMIT");
      EXPECT_FALSE(ended.ok());
      if (ended.ok()) return common::Ok();
      EXPECT_EQ(ended.error().code, db::kTransactionEndedCode);
      EXPECT_FALSE(tx->Exec(kCtx, insert, {std::int64_t{1}}).ok());  // not sent
      // The commit must fail too. Its error goes back to RunWithRetries, which runs the function a
      // second time.
      auto committed = tx->Commit();
      EXPECT_FALSE(committed.ok());
      return committed;
    }
    if (auto inserted = tx->Exec(kCtx, insert, {std::int64_t{2}}); !inserted.ok()) {
      return inserted.error();
    }
    return tx->Commit();
  });
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_EQ(tries, 2);
  // Three calls failed in the first try, but the ended transaction is counted once.
  EXPECT_EQ(Counter("tallirow_db_tx_ended_total"), ended_before + 1);
  ASSERT_EQ(logs.size(), 1u);
  // The first try sends a rollback after the stray COMMIT and no insert; the second is a complete
  // transaction.
  EXPECT_EQ(logs[0], (std::vector<std::string>{"begin", "run COMMIT", "rollback", "begin",
                                               "run INSERT", "commit"}));
  auto rows = db_->Query(kCtx, Sql("SELECT n FROM @"));
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->rows.size(), 1u);
  EXPECT_EQ(*rows->rows[0].Int(0), 2);
}

TEST_F(DbIntegrationTest, AViolationCarriesItsCodeFromTheStatementOrTheCommit) {
  // MariaDB checks every constraint at its statement, PostgreSQL a deferred one at the commit.
  const std::string insert = Sql("INSERT INTO @ (n) VALUES (?)");
  if (postgres()) {
    Exec(Sql("ALTER TABLE @ ADD UNIQUE (n) DEFERRABLE INITIALLY DEFERRED"));
  } else {
    Exec(Sql("ALTER TABLE @ ADD UNIQUE (n)"));
  }
  auto tx = db_->Begin(kCtx);
  ASSERT_TRUE(tx->Exec(kCtx, insert, {std::int64_t{5}}).ok());
  common::Status failed = common::Ok();
  // Takes the error from whichever step reports it: the second insert on MySQL, the commit on
  // PostgreSQL, where the deferred check lets the insert pass.
  if (auto again = tx->Exec(kCtx, insert, {std::int64_t{5}}); !again.ok()) failed = again.error();
  if (failed.ok()) failed = tx->Commit();
  ASSERT_FALSE(failed.ok());
  // The server's code for a duplicate key must survive on both paths, so callers need not know
  // which step failed.
  EXPECT_EQ(failed.error().code, postgres() ? "23505" : "1062") << failed.error().message;
}

TEST_F(DbIntegrationTest, KilledConnectionIsReplacedWithoutFailingTheNextStatement) {
  const char* whoami = postgres() ? "SELECT pg_backend_pid()" : "SELECT CONNECTION_ID()";
  // The query returns its connection to the pool when done, so the session killed below is one
  // lying idle there.
  auto before = db_->QueryRow(kCtx, whoami);
  ASSERT_TRUE(before.ok());
  const std::int64_t victim = *before->Int(0);

  // A separate handle does the killing, so the command does not run on the session it ends.
  auto other = db::DB::Open(config_);
  ASSERT_TRUE(other.ok());
  auto killed = postgres() ? (*other)->Exec(kCtx, "SELECT pg_terminate_backend(?)", {victim})
                           : (*other)->Exec(kCtx, "KILL CONNECTION " + std::to_string(victim));
  ASSERT_TRUE(killed.ok()) << killed.error().message;
  usleep(200'000);  // let the server close the socket

  // The pool still holds the dead connection. It must be replaced before the statement is sent, so
  // the caller sees a different session id and no error.
  auto after = db_->QueryRow(kCtx, whoami);
  ASSERT_TRUE(after.ok()) << after.error().message;
  EXPECT_NE(*after->Int(0), victim);
}

// Behind a transaction pooler each transaction may run on another server connection: a
// connection then holds no statement and no setting of its own, and reads and writes the
// same values as a direct one.
TEST_F(DbIntegrationTest, TransactionPoolerModeKeepsNoSessionStateAndGivesTheSameValues) {
  db::Config config = config_;
  config.transaction_pooler = true;
  // With one connection, the checks at the end look at the very session that ran all the work,
  // where a leftover would show.
  config.max_open = 1;
  auto opened = db::DB::Open(config);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  std::shared_ptr<db::DB> pooled = *opened;
  const common::Time at = common::FromCivilUTC(2025, 1, 1, 0, 0, 0, 123'000'000);
  const std::string all = Sql("SELECT n, s, at FROM @ ORDER BY id");

  auto id = pooled->Insert(kCtx, Sql("INSERT INTO @ (n, s, at) VALUES (?, ?, ?)"),
                           {std::int64_t{1}, std::string("satu"), at}, "id");
  ASSERT_TRUE(id.ok()) << id.error().message;
  {
    auto tx = pooled->Begin(kCtx);
    auto batch = tx->QueryBatch(kCtx, {{all, {}}, {Sql("SELECT COUNT(*) FROM @"), {}}});
    ASSERT_EQ(batch.size(), 2u);
    ASSERT_TRUE(batch[1].ok()) << batch[1].error().message;
    // A held-back write must also reach the server in this mode, together with the commit; the
    // loop below expects n to be 2.
    ASSERT_TRUE(tx->ExecLater(kCtx, Sql("UPDATE @ SET n = ?"), {std::int64_t{2}}, "held: ").ok());
    ASSERT_TRUE(tx->Commit().ok());
  }
  // Changes the table from another handle, so a column list remembered by the pooled connection
  // would be out of date.
  Exec("ALTER TABLE \"" + table_ + "\" ADD COLUMN extra BIGINT");
  auto wide = pooled->Query(kCtx, Sql("SELECT * FROM @"));
  ASSERT_TRUE(wide.ok()) << wide.error().message;
  EXPECT_EQ(wide->columns.back(), "extra");

  // The direct and the pooled handle read the same row and must agree on the number, the text and
  // the time.
  for (const auto& handle : {db_, pooled}) {
    auto row = handle->QueryRow(kCtx, all);
    ASSERT_TRUE(row.ok()) << row.error().message;
    EXPECT_EQ(*row->Int(0), 2);
    EXPECT_EQ(Value(row->Text(1)), "satu");
    EXPECT_EQ(*row->Time(2), at);
  }
  if (postgres()) {
    // The view lists only the statements of the session that asks, so the question has to go
    // through the pooled handle.
    auto statements = pooled->QueryRow(kCtx, "SELECT COUNT(*) FROM pg_prepared_statements");
    ASSERT_TRUE(statements.ok());
    EXPECT_EQ(*statements->Int(0), 0);
    // The source 'client' marks settings that came with the connection request. The names are
    // joined into one string, so the comparison also fails when there is a second one.
    auto settings = pooled->QueryRow(
        kCtx, "SELECT string_agg(name, ',') FROM pg_settings WHERE source = 'client'");
    ASSERT_TRUE(settings.ok());
    EXPECT_EQ(Value(settings->Text(0)), "client_encoding");
  }
}

TEST_F(DbIntegrationTest, ConcurrentWorkSharesABoundedPool) {
  db::Config small = config_;
  small.max_open = 3;
  // Fewer idle connections than open ones are allowed, so the pool may also close and reopen
  // connections while the threads run.
  small.max_idle = 2;
  auto opened = db::DB::Open(small);
  ASSERT_TRUE(opened.ok());
  std::shared_ptr<db::DB> pool = *opened;
  const std::string insert = Sql("INSERT INTO @ (n) VALUES (?)");
  const std::string count = Sql("SELECT COUNT(*) FROM @ WHERE n = ?");
  std::vector<std::thread> threads;
  // One slot for each thread, sized beforehand, so the threads need no lock; the slots are read
  // after the joins.
  std::vector<std::string> failures(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20 && failures[t].empty(); ++i) {
        auto tx = pool->Begin(kCtx);
        auto inserted = tx->Exec(kCtx, insert, {std::int64_t{t}});
        auto committed = inserted.ok() ? tx->Commit() : common::Status(inserted.error());
        // May run on another connection than the insert did. Each thread counts only rows with its
        // own number, so after round i it must see exactly i + 1.
        auto seen = pool->QueryRow(kCtx, count, {std::int64_t{t}});
        if (!committed.ok()) failures[t] = committed.error().message;
        if (!seen.ok()) failures[t] = seen.error().message;
        if (seen.ok() && *seen->Int(0) != i + 1) failures[t] = "lost a committed row";
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  auto total = db_->QueryRow(kCtx, Sql("SELECT COUNT(*) FROM @"));
  // 8 threads with 20 inserts each.
  EXPECT_EQ(*total->Int(0), 160);
}

}  // namespace

namespace {

// Runs `reads` handlers at once on `loop`, each with one read, and gives back each one's
// outcome as text: its number, or the error's code. The loop outlives the handle's
// connections, which stay registered with it, as the server's loops do.
std::vector<std::string> ReadsOnOneLoop(boost::asio::io_context& loop, db::DB& handle, int reads,
                                        const std::function<std::string(int)>& sql_of) {
  // A loop whose run() has returned stays stopped, so without this a second round would return at
  // once with no handler run.
  loop.restart();
  std::atomic<std::size_t> waiting{0};
  http::WorkQueue workers{4, 64, waiting};
  std::vector<std::string> outcomes(reads);
  // Posting only queues the handlers; none starts before run(), so all the reads are pending
  // together. The number i is captured by value because the loop variable is gone by then.
  for (int i = 0; i < reads; ++i) {
    boost::asio::post(loop, [&, i] {
      http::LoopTask::Start(
          loop.get_executor(), workers,
          [&, i] {
            // The handler's number is the parameter, so an answer delivered to the wrong handler
            // is visible in its slot.
            auto row = handle.QueryRow(kCtx, sql_of(i), {std::int64_t{i}});
            outcomes[i] = row.ok() ? std::to_string(*row->Int(0)) : "error " + row.error().code;
            return http::Response{};
          },
          [](http::Response, bool) {});
    });
  }
  loop.run();
  // A handler may have moved to a worker thread and still be writing its outcome, so the workers
  // are joined before the vector is returned.
  workers.Join();
  return outcomes;
}

}  // namespace

// Reads that wait on the database together on one loop go out on one connection, each with
// its own sync: every handler gets its own answer, and one failing fails nothing else. A
// MariaDB handle runs the same reads a connection each.
TEST_F(DbIntegrationTest, ConcurrentReadsOnOneLoopShareAConnectionAndFailAlone) {
  // Declared before the handles, so it is destroyed after them and their connections.
  boost::asio::io_context loop{1};
  db::Config config = config_;
  config.max_open = 8;
  auto opened = db::DB::Open(config);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  const std::string slow = postgres() ? "SELECT ? + 0 FROM (SELECT pg_sleep(0.02)) s"
                                      : "SELECT ? + 0 FROM (SELECT SLEEP(0.02)) s";
  // Read 7 asks for a missing table; of the others, every third sleeps 20 ms. Quick and slow
  // answers are thus mixed, with a failure in their midst.
  const auto sql_of = [&](int i) {
    if (i == 7) return std::string("SELECT n FROM no_such_table WHERE n = ?");
    return i % 3 == 0 ? slow : std::string("SELECT ? * 1");
  };
  // Read after Open, so the connection made at the start is not counted as a new one.
  const double opens_before = Counter("tallirow_db_connections_opened_total");
  for (int round = 0; round < 2; ++round) {
    auto outcomes = ReadsOnOneLoop(loop, **opened, 24, sql_of);
    for (int i = 0; i < 24; ++i) {
      EXPECT_EQ(outcomes[i],
                i == 7 ? (postgres() ? "error 42P01" : "error 1146") : std::to_string(i))
          << i;
    }
  }
  if (postgres()) {
    // The connection opened at start carried them all, and served again after the first
    // round, out of its shared mode.
    EXPECT_EQ(Counter("tallirow_db_connections_opened_total"), opens_before);
  }
  // Beyond the depth, reads take connections of their own and still get their answers.
  config.shared_read_depth = 2;
  auto shallow = db::DB::Open(config);
  ASSERT_TRUE(shallow.ok());
  auto outcomes = ReadsOnOneLoop(loop, **shallow, 12, [&](int) { return slow; });
  for (int i = 0; i < 12; ++i) EXPECT_EQ(outcomes[i], std::to_string(i));
}
