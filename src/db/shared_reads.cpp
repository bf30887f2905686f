#include "db/shared_reads.h"

#include <atomic>
#include <deque>
#include <unordered_map>
#include <vector>

#include "loop/timing.h"
#include "loop/waiter.h"

namespace db {

// One loop's shared connection and the handlers whose reads it carries, in the order sent.
// Only the loop's own thread touches it.
struct SharedReads::Line {
  Lease lease;
  std::deque<loop::Waiter*> owners;
};

namespace {
std::atomic<std::uint64_t> next_id{1};
}  // namespace

SharedReads::SharedReads(std::shared_ptr<Pool> pool, std::size_t depth)
    : pool_(std::move(pool)), depth_(depth), id_(next_id++) {}

SharedReads::Line& SharedReads::ThisLoopsLine() {
  // Each event loop runs on a thread of its own, and a handler parked on a loop resumes on it.
  thread_local std::unordered_map<std::uint64_t, Line> lines;
  return lines[id_];
}

bool SharedReads::Here() const { return depth_ > 0 && loop::CurrentWaiter() != nullptr; }

std::optional<common::Result<StatementOutcome>> SharedReads::Run(std::string_view sql,
                                                                 const std::vector<Value>& params,
                                                                 StatementKind kind) {
  if (!Here()) return std::nullopt;
  loop::Waiter* me = loop::CurrentWaiter();
  Line& line = ThisLoopsLine();
  if (!line.lease) {
    auto lease = pool_->TryAcquire();
    if (!lease || !(*lease)->SharesReads()) return std::nullopt;
    line.lease = std::move(*lease);
  } else if (line.owners.size() >= depth_ || line.lease->Broken()) {
    // A broken connection still owes its outstanding reads their failures; a new read
    // starts afresh elsewhere.
    return std::nullopt;
  }
  Conn& conn = *line.lease;
  if (!conn.SendShared(sql, params).ok()) {
    // The connection failed; nothing is lost by sending the read again elsewhere.
    if (line.owners.empty()) line.lease.Reset();
    return std::nullopt;
  }
  line.owners.push_back(me);
  // A handler unwound while parked (its loop is going away) leaves the line.
  struct Turn {
    Line& line;
    loop::Waiter* me;
    ~Turn() {
      std::erase(line.owners, me);
      if (line.owners.empty()) line.lease.Reset();
    }
  };
  std::optional<common::Result<StatementOutcome>> outcome;
  {
    Turn turn{line, me};
    {
      // Behind the reads sent earlier: their answers come first.
      const loop::Span waiting(&loop::Timing::database);
      while (line.owners.front() != me) me->Suspend();
    }
    outcome = conn.TakeShared(kind);
    line.owners.pop_front();
    if (!line.owners.empty()) {
      line.owners.front()->Wake();
    } else {
      conn.EndShared();
    }
  }
  return outcome;
}

}  // namespace db
