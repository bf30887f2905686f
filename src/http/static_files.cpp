/*
 * Answers a request with one file, an index page or a listing from below a root directory.
 * ServeFile first judges the URL, then resolves the root and the target to real paths, checks
 * containment and opens the result. A directory ends in a redirect, its index.html or a listing;
 * anything else goes to ServeContent, which settles preconditions, the content type and the byte
 * ranges, in that order. Each step sets its headers on the shared Context before the Write that
 * sends the answer, and a step that has answered returns at once so that nothing is written twice.
 */
#include "http/static_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "http/files/listing.h"
#include "http/files/paths.h"
#include "http/files/preconditions.h"
#include "http/files/ranges.h"
#include "http/files/types.h"
#include "http/http_date.h"
#include "http/target.h"
#include "loop/blocking.h"

namespace http {

namespace {

// Bodies are built whole in memory, so this caps one answer at 64 << 20 = 67108864 bytes. A bigger
// file can still be fetched in ranges that stay below it.
constexpr std::int64_t kMaxServedBytes = 64 << 20;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void Error(Context& c, unsigned status, std::string_view message) {
  c.SetHeader("X-Content-Type-Options", "nosniff");
  c.Write(status, "text/plain; charset=utf-8", std::string(message) + "\n");
}

// ELOOP and ENAMETOOLONG count as missing, like a path that leads nowhere; an errno not listed,
// such as EMFILE, becomes a 500.
void ErrorFromErrno(Context& c, int err) {
  if (err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENAMETOOLONG) {
    Error(c, 404, "404 page not found");
  } else if (err == EACCES || err == EPERM) {
    Error(c, 403, "403 Forbidden");
  } else {
    Error(c, 500, "500 Internal Server Error");
  }
}

// A redirect relative to the request's own URL, keeping its query.
void LocalRedirect(Context& c, std::string location) {
  if (const auto query = c.RawQuery(); !query.empty()) {
    location += "?";
    location += query;
  }
  c.SetHeader("Location", location);
  c.Write(301, "", "");
}

std::int64_t ModTime(const struct stat& st) { return static_cast<std::int64_t>(st.st_mtime); }

// Reads exactly `length` bytes or fails: a file that shrank after its size was taken gives an
// error, not a short body.
bool ReadAt(std::FILE* f, std::int64_t offset, std::int64_t length, std::string& out) {
  out.resize(static_cast<std::size_t>(length));
  if (length == 0) return true;
  if (fseeko(f, offset, SEEK_SET) != 0) return false;
  return std::fread(out.data(), 1, out.size(), f) == out.size();
}

void ServeContent(Context& c, std::string_view name, std::int64_t mtime, std::int64_t size,
                  std::FILE* f) {
  if (mtime != 0) c.SetHeader("Last-Modified", FormatHttpDate(mtime));
  std::string_view range_header;
  // True means the answer has been written already; otherwise `range_header` now holds what
  // ParseRange is to judge.
  if (AnswerPreconditions(c, mtime, range_header)) return;

  std::string ctype;
  if (const auto it = c.response().find(bhttp::field::content_type); it != c.response().end()) {
    ctype = it->value();
  } else {
    ctype = ContentTypeByExtension(name);
    if (ctype.empty()) {
      // Sniffing is the last resort, for an extension without a known type. The min keeps ReadAt
      // from failing on short files: a 100-byte file asks for 100 bytes, not 512.
      std::string head;
      if (!ReadAt(f, 0, std::min<std::int64_t>(size, 512), head)) {
        return Error(c, 500, "500 Internal Server Error");
      }
      ctype = Sniff(head);
    }
    c.SetHeader("Content-Type", ctype);
  }

  std::vector<ByteRange> ranges;
  switch (ParseRange(range_header, size, ranges)) {
    case RangeParse::kOk:
      break;
    case RangeParse::kNoOverlap:
      if (size == 0) break;  // clients that always send a Range still get the empty file
      c.SetHeader("Content-Range", "bytes */" + std::to_string(size));
      return Error(c, 416, "invalid range: failed to overlap");
    case RangeParse::kInvalid:
      return Error(c, 416, "invalid range");
  }
  std::int64_t total = 0;
  // For a 100-byte file, two ranges of 80 bytes add up to 160, so the list is emptied and the
  // whole file goes out with a 200.
  for (const auto& r : ranges) total += r.length;
  if (total > size) ranges.clear();  // overlapping ranges larger than the file: send it whole

  unsigned code = 200;
  std::string body;
  if (ranges.empty()) {
    if (size > kMaxServedBytes || !ReadAt(f, 0, size, body)) {
      return Error(c, 500, "500 Internal Server Error");
    }
  } else if (ranges.size() == 1) {
    code = 206;
    c.SetHeader("Content-Range", ContentRange(ranges[0], size));
    if (ranges[0].length > kMaxServedBytes || !ReadAt(f, ranges[0].start, ranges[0].length, body)) {
      return Error(c, 500, "500 Internal Server Error");
    }
  } else {
    code = 206;
    // Checked before the loop, so the parts gathered in `body` cannot outgrow the cap by their
    // file data.
    if (total > kMaxServedBytes) return Error(c, 500, "500 Internal Server Error");
    const std::string boundary = RandomBoundary();
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      std::string part;
      if (!ReadAt(f, ranges[i].start, ranges[i].length, part)) {
        return Error(c, 500, "500 Internal Server Error");
      }
      body += (i == 0 ? "--" : "\r\n--") + boundary + "\r\n";
      body += "Content-Range: " + ContentRange(ranges[i], size) + "\r\n";
      // Each part names the file's own type, kept in `ctype`; the response's Content-Type becomes
      // the multipart one below.
      body += "Content-Type: " + ctype + "\r\n\r\n";
      body += part;
    }
    body += "\r\n--" + boundary + "--\r\n";
    c.SetHeader("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
  c.SetHeader("Accept-Ranges", "bytes");
  c.Write(code, "", std::move(body));
}

}  // namespace

void ServeFile(Context& c, std::string_view root_dir, std::string_view rel_path) {
  ServeFile(c, root_dir, rel_path, c.Path());
}

void ServeFile(Context& c, std::string_view root_dir, std::string_view rel_path,
               std::string_view url) {
  if (ContainsDotDot(url)) return Error(c, 400, "invalid URL path");
  constexpr std::string_view kIndex = "/index.html";
  if (url.size() >= kIndex.size() && url.substr(url.size() - kIndex.size()) == kIndex) {
    return LocalRedirect(c, "./");
  }

  loop::WillBlock("a file read");
  // The leading slash roots the path, so CleanPath drops any ".." that would climb above it:
  // "a/../../b" becomes "/b".
  std::string rel = CleanPath("/" + std::string(rel_path));
  // A trailing slash would make the lookup of a plain file fail with ENOTDIR.
  if (rel.size() > 1 && rel.back() == '/') rel.pop_back();
  const auto root = RealPath(root_dir.empty() ? "." : std::string(root_dir));
  if (!root) return ErrorFromErrno(c, errno);
  const auto full = RealPath(*root + (rel == "/" ? "" : rel));
  if (!full) return ErrorFromErrno(c, errno);
  // Checked on resolved paths, because the lexical clean-up cannot see a symbolic link that leads
  // out of the root.
  if (!Inside(*full, *root)) return Error(c, 404, "404 page not found");

  File file(std::fopen(full->c_str(), "rbe"));
  if (!file) return ErrorFromErrno(c, errno);
  struct stat st {};
  // Asking the open handle keeps size, time and type those of the file being read, even if the
  // path is replaced meanwhile.
  if (fstat(fileno(file.get()), &st) != 0) return ErrorFromErrno(c, errno);

  std::string name = *full;
  if (S_ISDIR(st.st_mode)) {
    // Without the final slash a browser would resolve the page's relative links against the parent
    // directory.
    if (url.empty() || url.back() != '/') return LocalRedirect(c, BaseOf(url) + "/");
    const std::string index = *full + "/index.html";
    File index_file(std::fopen(index.c_str(), "rbe"));
    struct stat index_st {};
    // The index may itself be a link, so it gets its own containment check. An index that fails
    // any of these tests leads to the listing, not to an error.
    const auto index_real = RealPath(index);
    if (index_file && index_real && Inside(*index_real, *root) &&
        fstat(fileno(index_file.get()), &index_st) == 0 && !S_ISDIR(index_st.st_mode)) {
      // The move closes the directory's handle; `st` and `name` must change with it, since they
      // supply the size, time and extension used below.
      file = std::move(index_file);
      st = index_st;
      name = index;
    } else {
      const std::int64_t mtime = ModTime(st);
      if (AnswerNotModifiedSince(c, mtime)) return;
      if (mtime != 0) c.SetHeader("Last-Modified", FormatHttpDate(mtime));
      return DirectoryListing(c, *full);
    }
  }
  ServeContent(c, name, ModTime(st), static_cast<std::int64_t>(st.st_size), file.get());
}

}  // namespace http
