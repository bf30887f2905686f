#pragma once

#include <atomic>

namespace common {

// Set once the server begins its graceful shutdown. Requests in flight may still finish,
// but nothing starts over for them (a transaction's next try).
inline std::atomic<bool> ShutdownBegun{false};

}  // namespace common
