#include "common/stdout_lines.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace common {
namespace {

// How long the writer lets a burst gather before writing it; bounds how late a line shows.
constexpr auto kGather = std::chrono::milliseconds(5);
// A batch this large is written at once.
constexpr std::size_t kBatchBytes = 64 * 1024;
// Beyond this, appending waits for the reader instead of growing without bound.
constexpr std::size_t kMaxPending = 8 * 1024 * 1024;

void WriteAll(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nobody reads standard output any more; drop the batch
    done += static_cast<std::size_t>(n);
  }
}

class Batcher {
 public:
  Batcher() {
    std::thread([this] { Run(); }).detach();
    std::atexit([] { FlushStdout(); });
  }

  void Append(std::string_view text, bool newline) {
    std::unique_lock lock(mu_);
    drained_.wait(lock, [this] { return pending_.size() < kMaxPending; });
    const std::size_t before = pending_.size();
    pending_.append(text);
    if (newline) pending_ += '\n';
    // Wake the writer when a batch starts and when it has grown large; not for every line.
    if (before == 0 || (before < kBatchBytes && pending_.size() >= kBatchBytes)) {
      ready_.notify_one();
    }
  }

  void Flush() {
    std::lock_guard writing(write_mu_);
    std::string batch;
    {
      std::lock_guard lock(mu_);
      batch.swap(pending_);
    }
    drained_.notify_all();
    // Text printed through stdio (start-up lines, commands) goes first, as it came first.
    std::fflush(stdout);
    WriteAll(batch);
  }

 private:
  [[noreturn]] void Run() {
    for (;;) {
      {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [this] { return !pending_.empty(); });
        ready_.wait_for(lock, kGather, [this] { return pending_.size() >= kBatchBytes; });
      }
      Flush();
    }
  }

  // write_mu_ is taken before mu_ and held while a batch is written, so batches reach
  // standard output in the order they were taken.
  std::mutex write_mu_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::condition_variable drained_;
  std::string pending_;
};

Batcher& Instance() {
  // Never destroyed: threads still serving at exit may append after static destructors.
  static Batcher* batcher = new Batcher();
  return *batcher;
}

}  // namespace

void WriteStdout(std::string_view text) { Instance().Append(text, false); }

void WriteStdoutLine(std::string_view line) { Instance().Append(line, true); }

void FlushStdout() { Instance().Flush(); }

}  // namespace common
