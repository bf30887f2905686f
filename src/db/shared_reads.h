#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/conn.h"
#include "db/pool.h"

namespace db {

// Lone reads of the handlers on one event loop share a connection (Conn::SendShared): each
// goes out at once with its own sync point, and the handlers take their answers in the order
// they were sent, each parked until its answer is the next one due. A loop then needs one
// connection and one server process for many concurrent reads, instead of one each, and no
// read waits in the pool's line while the shared connection can take it. The connection
// goes back to the pool whenever no read is outstanding.
class SharedReads {
 public:
  // `depth`: the most reads outstanding on one loop's connection; 0 turns sharing off.
  SharedReads(std::shared_ptr<Pool> pool, std::size_t depth);

  // Whether a read here may be shared: on an event loop, with sharing on.
  bool Here() const;
  // The outcome of the read, or nothing when it is to take a connection of its own: off the
  // event loop, with the line at its depth, with no idle connection to share, or when the
  // statement must run again unshared.
  std::optional<common::Result<StatementOutcome>> Run(std::string_view sql,
                                                      const std::vector<Value>& params,
                                                      StatementKind kind);

 private:
  struct Line;
  Line& ThisLoopsLine();

  const std::shared_ptr<Pool> pool_;
  const std::size_t depth_;
  const std::uint64_t id_;  // names this object's lines in the loops' storage
};

}  // namespace db
