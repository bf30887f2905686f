#include "http/static_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "common/blocking.h"
#include "http/http_date.h"
#include "http/target.h"

namespace http {

namespace {

constexpr std::int64_t kMaxServedBytes = 64 << 20;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct CFree {
  void operator()(char* p) const { std::free(p); }
};

enum class Cond { kNone, kTrue, kFalse };

void Error(Context& c, unsigned status, std::string_view message) {
  c.SetHeader("X-Content-Type-Options", "nosniff");
  c.Write(status, "text/plain; charset=utf-8", std::string(message) + "\n");
}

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

// The last element of a slash path ("." for empty, "/" for only slashes).
std::string BaseOf(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> RealPath(const std::string& path) {
  std::unique_ptr<char, CFree> resolved(realpath(path.c_str(), nullptr));
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

bool Inside(std::string_view path, std::string_view root) {
  if (root == "/") return true;
  return path == root || (path.substr(0, root.size()) == root && path.size() > root.size() &&
                          path[root.size()] == '/');
}

std::int64_t ModTime(const struct stat& st) { return static_cast<std::int64_t>(st.st_mtime); }

std::optional<std::int64_t> HeaderDate(const Context& c, std::string_view name) {
  const std::string_view v = c.Header(name);
  if (v.empty()) return std::nullopt;
  return ParseHttpDate(v);
}

bool IsGetOrHead(const Context& c) {
  const auto m = c.request().method();
  return m == bhttp::verb::get || m == bhttp::verb::head;
}

// No entity tag is ever sent, so only "*" can match one.
Cond ListHasStar(std::string_view list, Cond star, Cond other) {
  if (list.empty()) return Cond::kNone;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item == "*") return star;
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  return other;
}

Cond CheckIfUnmodifiedSince(const Context& c, std::int64_t mtime) {
  if (mtime == 0) return Cond::kNone;
  const auto t = HeaderDate(c, "If-Unmodified-Since");
  if (!t) return Cond::kNone;
  return mtime <= *t ? Cond::kTrue : Cond::kFalse;
}

Cond CheckIfModifiedSince(const Context& c, std::int64_t mtime) {
  if (!IsGetOrHead(c) || mtime == 0) return Cond::kNone;
  const auto t = HeaderDate(c, "If-Modified-Since");
  if (!t) return Cond::kNone;
  return mtime <= *t ? Cond::kFalse : Cond::kTrue;
}

Cond CheckIfRange(const Context& c, std::int64_t mtime) {
  if (!IsGetOrHead(c)) return Cond::kNone;
  const std::string_view v = c.Header("If-Range");
  if (v.empty()) return Cond::kNone;
  if (v.front() == '"' || v.substr(0, 2) == "W/") return Cond::kFalse;  // an entity tag
  const auto t = ParseHttpDate(v);
  return mtime != 0 && t && *t == mtime ? Cond::kTrue : Cond::kFalse;
}

void NotModified(Context& c) {
  c.response().erase(bhttp::field::content_type);
  c.response().erase(bhttp::field::content_length);
  c.Write(304, "", "");
}

// Answers conditional requests; returns true when done, else the Range header to honour.
bool CheckPreconditions(Context& c, std::int64_t mtime, std::string_view& range) {
  Cond ch = ListHasStar(c.Header("If-Match"), Cond::kTrue, Cond::kFalse);
  if (ch == Cond::kNone) ch = CheckIfUnmodifiedSince(c, mtime);
  if (ch == Cond::kFalse) {
    c.Write(412, "", "");
    return true;
  }
  switch (ListHasStar(c.Header("If-None-Match"), Cond::kFalse, Cond::kTrue)) {
    case Cond::kFalse:
      if (IsGetOrHead(c)) {
        NotModified(c);
      } else {
        c.Write(412, "", "");
      }
      return true;
    case Cond::kNone:
      if (CheckIfModifiedSince(c, mtime) == Cond::kFalse) {
        NotModified(c);
        return true;
      }
      break;
    case Cond::kTrue:
      break;
  }
  range = c.Header("Range");
  if (!range.empty() && CheckIfRange(c, mtime) == Cond::kFalse) range = {};
  return false;
}

bool ReadAt(std::FILE* f, std::int64_t offset, std::int64_t length, std::string& out) {
  out.resize(static_cast<std::size_t>(length));
  if (length == 0) return true;
  if (fseeko(f, offset, SEEK_SET) != 0) return false;
  return std::fread(out.data(), 1, out.size(), f) == out.size();
}

// Type of content whose extension says nothing: text or opaque bytes, by its first bytes.
std::string Sniff(std::string_view head) {
  struct Signature {
    std::string_view prefix, type;
  };
  static constexpr Signature kSignatures[] = {
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"%PDF-", "application/pdf"},
      {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
  };
  for (const auto& s : kSignatures) {
    if (head.substr(0, s.prefix.size()) == s.prefix) return std::string(s.type);
  }
  const bool binary = std::any_of(head.begin(), head.end(), [](char ch) {
    const auto u = static_cast<unsigned char>(ch);
    return u <= 0x08 || u == 0x0B || (u >= 0x0E && u <= 0x1A) || (u >= 0x1C && u <= 0x1F);
  });
  return binary ? "application/octet-stream" : "text/plain; charset=utf-8";
}

std::string ContentRange(const ByteRange& r, std::int64_t size) {
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
         std::to_string(size);
}

std::string RandomBoundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 60; ++i) out.push_back(kHex[rd() & 15]);
  return out;
}

bool ParseInt64(std::string_view s, std::int64_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  bool negative = false;
  if (!s.empty() && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  std::int64_t v = 0;
  for (const char ch : s) {
    if (ch < '0' || ch > '9') return false;
    if (v > (INT64_MAX - (ch - '0')) / 10) return false;
    v = v * 10 + (ch - '0');
  }
  out = negative ? -v : v;
  return true;
}

std::string_view TrimHttpSpace(std::string_view s) {
  auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

void ServeContent(Context& c, std::string_view name, std::int64_t mtime, std::int64_t size,
                  std::FILE* f) {
  if (mtime != 0) c.SetHeader("Last-Modified", FormatHttpDate(mtime));
  std::string_view range_header;
  if (CheckPreconditions(c, mtime, range_header)) return;

  std::string ctype;
  if (const auto it = c.response().find(bhttp::field::content_type); it != c.response().end()) {
    ctype = it->value();
  } else {
    ctype = ContentTypeByExtension(name);
    if (ctype.empty()) {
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
    if (total > kMaxServedBytes) return Error(c, 500, "500 Internal Server Error");
    const std::string boundary = RandomBoundary();
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      std::string part;
      if (!ReadAt(f, ranges[i].start, ranges[i].length, part)) {
        return Error(c, 500, "500 Internal Server Error");
      }
      body += (i == 0 ? "--" : "\r\n--") + boundary + "\r\n";
      body += "Content-Range: " + ContentRange(ranges[i], size) + "\r\n";
      body += "Content-Type: " + ctype + "\r\n\r\n";
      body += part;
    }
    body += "\r\n--" + boundary + "--\r\n";
    c.SetHeader("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
  c.SetHeader("Accept-Ranges", "bytes");
  c.Write(code, "", std::move(body));
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (const char ch : s) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(ch);
    }
  }
  return out;
}

void DirectoryListing(Context& c, const std::string& dir) {
  std::vector<std::pair<std::string, bool>> entries;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    const bool is_dir = it->symlink_status(type_ec).type() == std::filesystem::file_type::directory;
    entries.emplace_back(it->path().filename().string(), is_dir);
  }
  if (ec) return Error(c, 500, "Error reading directory");
  std::sort(entries.begin(), entries.end());
  std::string body =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (auto& [name, is_dir] : entries) {
    if (is_dir) name += "/";
    std::string href = EscapePath(name);
    // A colon in the first element would read as a URL scheme.
    const std::size_t colon = href.find(':');
    if (colon != std::string::npos && href.substr(0, colon).find('/') == std::string::npos) {
      href = "./" + href;
    }
    body += "<a href=\"" + HtmlEscape(href) + "\">" + HtmlEscape(name) + "</a>\n";
  }
  body += "</pre>\n";
  c.Write(200, "text/html; charset=utf-8", std::move(body));
}

}  // namespace

bool ContainsDotDot(std::string_view path) {
  if (path.find("..") == std::string_view::npos) return false;
  while (!path.empty()) {
    const std::size_t sep = path.find_first_of("/\\");
    if (path.substr(0, sep) == "..") return true;
    if (sep == std::string_view::npos) break;
    path.remove_prefix(sep + 1);
  }
  return false;
}

std::string_view ContentTypeByExtension(std::string_view name) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTypes[] = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/x-icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
  };
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(name.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  for (const auto& e : kTypes) {
    if (e.ext == ext) return e.type;
  }
  return {};
}

RangeParse ParseRange(std::string_view header, std::int64_t size, std::vector<ByteRange>& out) {
  out.clear();
  if (header.empty()) return RangeParse::kOk;
  constexpr std::string_view kPrefix = "bytes=";
  if (header.substr(0, kPrefix.size()) != kPrefix) return RangeParse::kInvalid;
  header.remove_prefix(kPrefix.size());
  bool no_overlap = false;
  while (true) {
    const std::size_t comma = header.find(',');
    const std::string_view item = TrimHttpSpace(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    if (!item.empty()) {
      const std::size_t dash = item.find('-');
      if (dash == std::string_view::npos) return RangeParse::kInvalid;
      const std::string_view start = TrimHttpSpace(item.substr(0, dash));
      const std::string_view end = TrimHttpSpace(item.substr(dash + 1));
      ByteRange r;
      std::int64_t first = 0, last = 0;
      if (start.empty()) {
        // "-N": the last N bytes.
        if (end.empty() || end.front() == '-' || !ParseInt64(end, last) || last < 0) {
          return RangeParse::kInvalid;
        }
        if (last == 0) {
          no_overlap = true;  // an empty suffix cannot be satisfied
          continue;
        }
        r.length = std::min(last, size);
        r.start = size - r.length;
        out.push_back(r);
      } else if (!ParseInt64(start, first) || first < 0) {
        return RangeParse::kInvalid;
      } else if (first >= size) {
        no_overlap = true;
      } else {
        r.start = first;
        r.length = size - first;
        if (!end.empty()) {
          if (!ParseInt64(end, last) || first > last) return RangeParse::kInvalid;
          r.length = std::min(last, size - 1) - first + 1;
        }
        out.push_back(r);
      }
    }
    if (comma == std::string_view::npos) break;
  }
  if (no_overlap && out.empty()) return RangeParse::kNoOverlap;
  return RangeParse::kOk;
}

void ServeFile(Context& c, std::string_view root_dir, std::string_view rel_path) {
  const std::string_view url = c.Path();
  if (ContainsDotDot(url)) return Error(c, 400, "invalid URL path");
  constexpr std::string_view kIndex = "/index.html";
  if (url.size() >= kIndex.size() && url.substr(url.size() - kIndex.size()) == kIndex) {
    return LocalRedirect(c, "./");
  }

  common::DeclareBlocking("a file read");
  std::string rel = CleanPath("/" + std::string(rel_path));
  if (rel.size() > 1 && rel.back() == '/') rel.pop_back();
  const auto root = RealPath(root_dir.empty() ? "." : std::string(root_dir));
  if (!root) return ErrorFromErrno(c, errno);
  const auto full = RealPath(*root + (rel == "/" ? "" : rel));
  if (!full) return ErrorFromErrno(c, errno);
  if (!Inside(*full, *root)) return Error(c, 404, "404 page not found");

  File file(std::fopen(full->c_str(), "rbe"));
  if (!file) return ErrorFromErrno(c, errno);
  struct stat st {};
  if (fstat(fileno(file.get()), &st) != 0) return ErrorFromErrno(c, errno);

  std::string name = *full;
  if (S_ISDIR(st.st_mode)) {
    if (url.empty() || url.back() != '/') return LocalRedirect(c, BaseOf(url) + "/");
    const std::string index = *full + "/index.html";
    File index_file(std::fopen(index.c_str(), "rbe"));
    struct stat index_st {};
    const auto index_real = RealPath(index);
    if (index_file && index_real && Inside(*index_real, *root) &&
        fstat(fileno(index_file.get()), &index_st) == 0 && !S_ISDIR(index_st.st_mode)) {
      file = std::move(index_file);
      st = index_st;
      name = index;
    } else {
      const std::int64_t mtime = ModTime(st);
      if (CheckIfModifiedSince(c, mtime) == Cond::kFalse) return NotModified(c);
      if (mtime != 0) c.SetHeader("Last-Modified", FormatHttpDate(mtime));
      return DirectoryListing(c, *full);
    }
  }
  ServeContent(c, name, ModTime(st), static_cast<std::int64_t>(st.st_size), file.get());
}

}  // namespace http
