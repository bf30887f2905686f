#include "utils/content_type.h"

#include <magic.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <type_traits>

namespace utils {
namespace {

// Image signatures sit in the first bytes; libmagic's text checks over a whole 10 MiB upload
// would hold the lock for a quarter of a second.
constexpr std::size_t kSniffBytes = 64 * 1024;

using MagicPtr = std::unique_ptr<std::remove_pointer_t<magic_t>, decltype(&magic_close)>;

// Loading the magic database costs milliseconds, so one handle serves the process; a
// handle is not safe for concurrent use, hence the lock.
struct Sniffer {
  std::mutex mu;
  MagicPtr handle{nullptr, &magic_close};
  std::string load_error;
};

Sniffer& Shared() {
  static Sniffer* sniffer = [] {
    auto* s = new Sniffer;
    // Compressed content is not unpacked: the type of the bytes as sent is what counts.
    s->handle.reset(magic_open(MAGIC_MIME_TYPE | MAGIC_NO_CHECK_COMPRESS));
    if (!s->handle) {
      s->load_error = "cannot open the MIME sniffer";
    } else if (magic_load(s->handle.get(), nullptr) != 0) {
      s->load_error = std::string("cannot load the MIME database: ") + magic_error(s->handle.get());
      s->handle.reset();
    }
    return s;
  }();
  return *sniffer;
}

}  // namespace

common::Result<std::string> DetectContentType(const http::FormFile& photo) {
  Sniffer& sniffer = Shared();
  if (!sniffer.handle) return common::Error{sniffer.load_error};
  std::lock_guard lock(sniffer.mu);
  const char* type =
      magic_buffer(sniffer.handle.get(), photo.content.data(), std::min(photo.size(), kSniffBytes));
  if (type == nullptr) {
    const char* err = magic_error(sniffer.handle.get());
    return common::Error{std::string("cannot detect content type: ") + (err ? err : "unknown")};
  }
  return std::string(type);
}

}  // namespace utils
