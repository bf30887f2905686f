/*
 * Creates directory paths and writes files with POSIX calls, reporting failures as "operation
 * path: reason". MakeDirs hands each prefix of the path to MakeOne, while WriteNewFile keeps its
 * descriptor in an Fd so that early returns close it too.
 */
#include "services/upload/local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace services::upload {
namespace {

common::Error SysError(std::string_view op, const std::string& path, int err) {
  // error_code's text comes from strerror_r, safe on concurrent request threads.
  return common::Error{std::string(op) + " " + path + ": " +
                       std::error_code(err, std::generic_category()).message()};
}

// Owns a file descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    // Negative means that open failed or Close already ran. Closing a number twice could hit a
    // descriptor that another thread has since been given.
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result, which for a written file is part of the write.
  int Close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

common::Status MakeOne(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return common::Ok();
  const int err = errno;
  struct stat st;
  // An existing directory counts as success, so two uploads creating the same folder at once both
  // get through. A plain file in the way is reported as ENOTDIR.
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return common::Ok();
    return SysError("mkdir", dir, ENOTDIR);
  }
  return SysError("mkdir", dir, err);
}

}  // namespace

common::Status MakeDirs(const std::string& dir) {
  // "a/b" makes "a", then "a/b", since a parent must exist before its child.
  for (std::size_t pos = 0; pos <= dir.size();) {
    std::size_t end = dir.find('/', pos);
    if (end == std::string::npos) end = dir.size();
    if (end > pos) {  // "a//b" has an empty step
      if (auto made = MakeOne(dir.substr(0, end)); !made) return made;
    }
    pos = end + 1;
  }
  return common::Ok();
}

common::Status WriteNewFile(const std::string& path, std::string_view content) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (fd.get() < 0) return SysError("open", path, errno);
  std::size_t done = 0;
  // write may take fewer bytes than asked: after 4 of 10, the next call offers the remaining 6.
  while (done < content.size()) {
    const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because unlink may overwrite errno.
      const int err = errno;
      ::unlink(path.c_str());
      return SysError("write", path, err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (fd.Close() != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return SysError("close", path, err);
  }
  return common::Ok();
}

}  // namespace services::upload
