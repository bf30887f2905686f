#include "http/loop_task.h"

#include <sys/socket.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <mutex>
#include <utility>
#include <vector>

#include "loop/timing.h"

namespace http {

namespace asio = boost::asio;
namespace ctx = boost::context;

namespace {

// Handlers, the JSON encoder and libpq use a few tens of KiB.
constexpr std::size_t kStackSize = 256 * 1024;
// Enough for every connection that can wait on the database at once.
constexpr std::size_t kMaxKeptStacks = 128;

// Stacks with a guard page below them, kept for reuse: mapping and unmapping one for every
// request would cost three system calls each time.
class StackPool {
 public:
  ctx::stack_context Take() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        ctx::stack_context sc = free_.back();
        free_.pop_back();
        return sc;
      }
    }
    return ctx::protected_fixedsize_stack(kStackSize).allocate();
  }

  void Give(ctx::stack_context& sc) {
    {
      std::lock_guard lock(mu_);
      if (free_.size() < kMaxKeptStacks) {
        free_.push_back(sc);
        return;
      }
    }
    ctx::protected_fixedsize_stack(kStackSize).deallocate(sc);
  }

 private:
  std::mutex mu_;
  std::vector<ctx::stack_context> free_;
};

StackPool& Stacks() {
  static StackPool* pool = new StackPool();  // never destroyed: parked handlers may outlive statics
  return *pool;
}

// The stack allocator handed to Boost.Context; it tells the sanitizers where the stack is.
struct PooledStack {
  FiberSwitch* fiber_switch;
  ctx::stack_context allocate() {
    ctx::stack_context sc = Stacks().Take();
    fiber_switch->SetStack(sc);
    return sc;
  }
  void deallocate(ctx::stack_context& sc) { Stacks().Give(sc); }
};

// A database socket registered with one loop; libpq keeps owning the socket.
class LoopSocketWatch final : public loop::SocketWatch {
 public:
  LoopSocketWatch(const asio::any_io_executor& loop, int fd) : socket(loop), fd(fd) {}
  ~LoopSocketWatch() override {
    boost::system::error_code ignored;
    socket.release(ignored);  // stops watching without closing the socket
  }

  asio::generic::stream_protocol::socket socket;
  const int fd;
};

}  // namespace

LoopTask::LoopTask(asio::any_io_executor loop, WorkQueue& workers, Body body, Done done)
    : loop_(std::move(loop)),
      workers_(workers),
      body_(std::move(body)),
      done_(std::move(done)),
      deadline_timer_(loop_) {}

LoopTask::~LoopTask() {
  if (!handler_) return;
  void* saved = switch_.Enter();
  handler_ = ctx::fiber();  // resumes it to unwind its stack
  switch_.Back(saved);
}

void LoopTask::Start(asio::any_io_executor loop, WorkQueue& workers, Body body, Done done) {
  auto task =
      std::make_shared<LoopTask>(std::move(loop), workers, std::move(body), std::move(done));
  LoopTask* raw = task.get();
  task->switch_.BeginCreation();
  task->handler_ =
      ctx::fiber(std::allocator_arg, PooledStack{&task->switch_},
                 [raw](ctx::fiber&& resumer) { return raw->Main(std::move(resumer)); });
  task->switch_.EndCreation();
  task->Resume();
}

ctx::fiber LoopTask::Main(ctx::fiber&& resumer) {
  switch_.Arrived();
  resumer_ = std::move(resumer);
  try {
    answer_.emplace(body_());
  } catch (const ctx::detail::forced_unwind&) {
    switch_.Exit();
    throw;
  }
  switch_.Exit();
  return std::move(resumer_);
}

void LoopTask::Resume() {
  auto keep = shared_from_this();  // the last reference may be the one that resumed us
  loop::Waiter* previous = loop::SetWaiter(on_loop_ ? this : nullptr);
  loop::Timing* outer = loop::SetTiming(timing_);
  void* saved = switch_.Enter();
  handler_ = std::move(handler_).resume();
  switch_.Back(saved);
  timing_ = loop::SetTiming(outer);  // what the handler keeps, if it set one
  loop::SetWaiter(previous);
  if (handler_) {
    auto then = std::move(after_park_);
    after_park_ = nullptr;
    then();
    return;
  }
  done_(std::move(*answer_), on_loop_);
}

void LoopTask::Park(std::function<void()> then) {
  after_park_ = std::move(then);
  switch_.Leave();
  try {
    resumer_ = std::move(resumer_).resume();
  } catch (const ctx::detail::forced_unwind&) {
    switch_.Arrived();  // resumed only to be unwound
    throw;
  }
  switch_.Arrived();
}

bool LoopTask::WaitReadable(int fd, std::unique_ptr<loop::SocketWatch>& watch,
                            loop::Deadline deadline) {
  if (!on_loop_) return loop::PollReadable(fd, deadline);  // moved to a worker meanwhile
  auto* watched = dynamic_cast<LoopSocketWatch*>(watch.get());
  if (!watched || watched->fd != fd || watched->socket.get_executor() != loop_) {
    watch.reset();
    auto fresh = std::make_unique<LoopSocketWatch>(loop_, fd);
    boost::system::error_code ec;
    fresh->socket.assign(asio::generic::stream_protocol(AF_INET, IPPROTO_TCP), fd, ec);
    if (ec) {
      LeaveLoop();
      return WaitReadable(fd, watch, deadline);
    }
    watched = fresh.get();
    watch = std::move(fresh);
  }
  // A peeking receive rather than a readiness wait: it looks at the socket when it starts,
  // so an answer that came in while nobody waited (the registration is edge-triggered) is
  // not missed. The deadline cancels it; the handler resumes once, from the receive.
  const std::uint64_t wait = ++waits_;
  waiting_ = true;
  Park([this, watched, deadline, wait] {
    deadline_timer_.expires_at(deadline);
    deadline_timer_.async_wait(
        [self = shared_from_this(), watched, wait](boost::system::error_code ec) {
          if (!ec && self->waiting_ && self->waits_ == wait) watched->socket.cancel();
        });
    watched->socket.async_receive(
        asio::buffer(peek_), asio::socket_base::message_peek,
        [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
          self->waiting_ = false;
          self->readable_ = ec != asio::error::operation_aborted;
          self->deadline_timer_.cancel();
          self->Resume();
        });
  });
  return readable_;
}

void LoopTask::Suspend() {
  if (std::exchange(woken_, false)) return;
  Park([this] { suspended_ = shared_from_this(); });
}

void LoopTask::Wake() {
  if (!suspended_) {
    woken_ = true;
    return;
  }
  asio::post(loop_, [self = std::move(suspended_)] { self->Resume(); });
}

void LoopTask::LeaveLoop() {
  if (!on_loop_) return;
  on_loop_ = false;
  const loop::Span waiting(&loop::Timing::handover);
  Park([this] { workers_.Post([self = shared_from_this()] { self->Resume(); }); });
}

}  // namespace http
