#pragma once

#include <chrono>
#include <memory>

namespace loop {

// The moment by which the database must have answered; a wait gives up then.
using Deadline = std::chrono::steady_clock::time_point;

// What a waiter keeps between waits on one socket: its registration with the event loop,
// made once instead of for every answer. The connection owning the socket holds it and
// destroys it before closing the socket.
class SocketWatch {
 public:
  virtual ~SocketWatch() = default;
};

// A handler that runs on the server's event loop, on a stack of its own, sets itself as
// the thread's loop waiter while it runs there. Drivers then wait for their server's
// answers through it instead of blocking the thread; whatever must block (opening a
// connection, waiting for a free one, a driver without non-blocking support) first moves
// the handler to a thread that may block, after which no waiter is set.
class Waiter {
 public:
  virtual ~Waiter() = default;
  // Returns true once `fd` is readable, false once `deadline` passed first; other handlers
  // run on the loop meanwhile. `watch` is the socket's registration, made or replaced here
  // when missing or made by another loop.
  virtual bool WaitReadable(int fd, std::unique_ptr<SocketWatch>& watch, Deadline deadline) = 0;
  // Continues the handler on a thread that may block.
  virtual void LeaveLoop() = 0;
  // Parks the handler until Wake; other handlers run on the loop meanwhile.
  virtual void Suspend() = 0;
  // Lets a handler parked by Suspend continue, after the current handler parks or ends. Call
  // on the handler's loop; a Wake that comes first makes its next Suspend return at once.
  virtual void Wake() = 0;
};

// The waiter of the handler running on this thread, if it runs on the event loop. Not
// inline: a handler may continue on another thread, so the thread's storage is looked up
// afresh on every call.
Waiter* CurrentWaiter();
// Sets this thread's waiter and returns the previous one.
Waiter* SetWaiter(Waiter* waiter);

// Waits until `fd` is readable (true) or `deadline` has passed (false): through the loop
// waiter on the event loop, else blocking the thread. An error or the end of the stream on
// the socket counts as readable: reading then reports it.
bool WaitReadable(int fd, std::unique_ptr<SocketWatch>& watch, Deadline deadline);
// The blocking forms, for a thread that may block.
bool PollReadable(int fd, Deadline deadline);
bool PollWritable(int fd, Deadline deadline);

}  // namespace loop
