#include "db/conn.h"

#include <poll.h>

namespace db {

std::vector<common::Result<StatementOutcome>> Conn::RunBatch(const std::vector<Query>& queries,
                                                             bool commit) {
  std::vector<common::Result<StatementOutcome>> outcomes;
  outcomes.reserve(queries.size() + 1);
  for (const Query& q : queries) {
    outcomes.push_back(Run(q.sql, q.params, q.kind));
    if (!outcomes.back().ok()) return outcomes;
  }
  if (commit) {
    if (auto committed = Commit(); committed.ok()) {
      outcomes.push_back(StatementOutcome{});
    } else {
      outcomes.push_back(committed.error());
    }
  }
  return outcomes;
}

bool SocketQuiet(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  const int n = ::poll(&p, 1, 0);
  return n == 0;
}

}  // namespace db
