#pragma once

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/context/fiber.hpp>
#include <functional>
#include <memory>
#include <optional>

#include "http/context.h"
#include "http/fiber_switch.h"
#include "http/work_queue.h"
#include "loop/timing.h"
#include "loop/waiter.h"

namespace http {

// Runs one handler on the event loop, on a stack of its own. While it waits for a database
// answer the loop thread serves other connections; when it reaches something that blocks
// (loop::WillBlock), it continues on the worker pool. Either way it costs no hand-over
// between threads when the database answers from an idle connection, which is the common
// case for the routes that use it.
class LoopTask final : public loop::Waiter, public std::enable_shared_from_this<LoopTask> {
 public:
  using Body = std::function<Response()>;
  // Receives the answer on the thread the handler ended on: the loop (`on_loop`) or a
  // worker.
  using Done = std::function<void(Response, bool on_loop)>;

  // Call on `loop`, the connection's event loop.
  static void Start(boost::asio::any_io_executor loop, WorkQueue& workers, Body body, Done done);

  LoopTask(boost::asio::any_io_executor loop, WorkQueue& workers, Body body, Done done);
  // A handler still parked is unwound.
  ~LoopTask() override;

  bool WaitReadable(int fd, std::unique_ptr<loop::SocketWatch>& watch,
                    loop::Deadline deadline) override;
  void LeaveLoop() override;
  void Suspend() override;
  void Wake() override;

 private:
  // The handler's stack starts here.
  boost::context::fiber Main(boost::context::fiber&& resumer);
  // Runs the handler until it finishes or parks; then does what the handler asked to have
  // done once it is parked, or hands over its answer.
  void Resume();
  // Inside the handler: parks it and returns to whoever resumed it. `then` runs after the
  // switch, so it may arrange the next Resume on any thread.
  void Park(std::function<void()> then);

  boost::asio::any_io_executor loop_;
  WorkQueue& workers_;
  Body body_;
  Done done_;
  FiberSwitch switch_;             // declared before the handler, which it must outlive
  boost::context::fiber handler_;  // the parked handler
  boost::context::fiber resumer_;  // while the handler runs: where Park returns to
  std::function<void()> after_park_;
  std::optional<Response> answer_;
  loop::Timing* timing_ = nullptr;  // the handler's, while it is parked
  bool on_loop_ = true;
  std::array<char, 1> peek_{};
  // Ends a wait for the database at its deadline. An expiry already queued when the answer
  // came finds the wait over, or a later one under way (another number), and does nothing.
  boost::asio::steady_timer deadline_timer_;
  std::uint64_t waits_ = 0;
  bool waiting_ = false;
  bool readable_ = false;
  // While suspended: the reference that keeps the task alive until Wake resumes it.
  std::shared_ptr<LoopTask> suspended_;
  bool woken_ = false;  // a Wake came before the Suspend it ends
};

}  // namespace http
