#pragma once

// Blocking work says so before it blocks. A handler that runs on the event loop is then moved
// off it first (to a worker), so one call covers both; and with the check on (Debug and
// sanitizer builds; tests switch it on in any build), blocking work that still finds itself
// on an event-loop thread (a handler run inline on the loop) ends the process with a message
// that names the work. Released builds only pay for reading two thread-local values.
namespace loop {

// The threads that run an event loop mark themselves for as long as they run it.
void SetEventLoopThread(bool on);
bool IsEventLoopThread();

// Whether WillBlock checks; on by default where assertions are.
void EnableBlockingCheck(bool on);

// Called by work that may block its thread (bcrypt, a file read or write, a storage request, a
// database connection open, a wait for a pooled connection, a back-off sleep) before it
// blocks. `what` names it in the message.
void WillBlock(const char* what);

}  // namespace loop
