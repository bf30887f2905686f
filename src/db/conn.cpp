#include "db/conn.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <string>

namespace db {

std::vector<common::Result<StatementOutcome>> Conn::RunBatch(const std::vector<Query>& queries,
                                                             bool commit) {
  std::vector<common::Result<StatementOutcome>> outcomes;
  outcomes.reserve(queries.size() + 1);
  for (const Query& q : queries) {
    outcomes.push_back(Run(q.sql, q.params, q.kind));
    if (!outcomes.back().ok()) return outcomes;
    if (!InTransaction()) {
      outcomes.back() = TransactionEnded();
      return outcomes;
    }
  }
  if (commit) {
    if (!InTransaction()) {
      outcomes.push_back(TransactionEnded());
    } else if (auto committed = Commit(); committed.ok()) {
      outcomes.push_back(StatementOutcome{});
    } else {
      outcomes.push_back(committed.error());
    }
  }
  return outcomes;
}

common::Status Conn::SendShared(std::string_view, const std::vector<Value>&) {
  return common::Error{"shared reads are not supported by this driver"};
}

std::optional<common::Result<StatementOutcome>> Conn::TakeShared(StatementKind) {
  return common::Error{"shared reads are not supported by this driver"};
}

common::Error TransactionEnded() {
  return {"the database ended the transaction before its commit", common::ErrorKind::kGeneric,
          std::string(kTransactionEndedCode)};
}

bool SocketQuiet(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  const int n = ::poll(&p, 1, 0);
  return n == 0;
}

void SetKeepAlive(int fd) {
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &KeepAlive::kIdleSeconds, sizeof(int));
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &KeepAlive::kIntervalSeconds, sizeof(int));
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &KeepAlive::kCount, sizeof(int));
}

void AbortOnClose(int fd) {
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

std::chrono::milliseconds ServerStatementLimit(std::chrono::seconds client_limit) {
  return std::chrono::milliseconds(client_limit) * 9 / 10;
}

common::Error NoAnswerWithin(std::chrono::seconds limit) {
  return {"the database did not answer within " + std::to_string(limit.count()) + " s",
          common::ErrorKind::kDatabase};
}

}  // namespace db
