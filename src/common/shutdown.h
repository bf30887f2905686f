#pragma once

#include <atomic>

namespace common {

// Set once the server's shutdown grace has run out with requests still under way: they are
// abandoned, and nothing starts over for them (a transaction's next try). Until then a request
// that arrives while the server drains is served in full, retries included.
inline std::atomic<bool> ShutdownBegun{false};

}  // namespace common
