/*
 * Polls a descriptor without waiting; pending data, a hang-up or a failed poll makes it not quiet.
 */
#include <poll.h>

#include "db/conn.h"

namespace db {

bool SocketQuiet(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  const int n = ::poll(&p, 1, 0);
  return n == 0;
}

}  // namespace db
