#pragma once

// Blocking work declares itself, so that a handler marked to run on an event loop cannot
// block the loop unnoticed: with the check on (Debug and sanitizer builds; tests switch it
// on in any build), blocking on an event-loop thread ends the process with a message that
// names the work. Released builds only pay for reading a thread-local flag.
namespace common {

// The threads that run an event loop mark themselves for as long as they run it.
void SetEventLoopThread(bool on);
bool IsEventLoopThread();

// Whether DeclareBlocking checks; on by default where assertions are.
void EnableBlockingCheck(bool on);

// Called by work that may block its thread (bcrypt, a file read, a blocking database call, a
// wait for a pooled connection, an upload) before it blocks. `what` names it in the message.
void DeclareBlocking(const char* what);

}  // namespace common
