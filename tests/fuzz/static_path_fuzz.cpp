// Feeds arbitrary Range headers and request paths to the static-file service. Ranges must
// lie inside the content; a request path, however odd, must never serve the secret file
// that sits beside the served directory.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "http/files/ranges.h"
#include "http/http_date.h"
#include "http/static_files.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSecret = "TOP-SECRET-CONTENT";

const fs::path& Root() {
  static const fs::path root = [] {
    const fs::path base = fs::temp_directory_path() / ("static_fuzz_" + std::to_string(getpid()));
    fs::create_directories(base / "root" / "sub");
    std::ofstream(base / "secret.txt") << kSecret;
    std::ofstream(base / "root" / "a.txt") << "public";
    std::ofstream(base / "root" / "sub" / "index.html") << "<p>index</p>";
    std::error_code ec;
    fs::create_symlink(base / "secret.txt", base / "root" / "link.txt", ec);
    fs::create_directory_symlink(base, base / "root" / "up", ec);
    static const fs::path cleanup = base;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(cleanup, ignored);
    });
    return base / "root";
  }();
  return root;
}

void CheckRanges(std::string_view header, std::int64_t size) {
  std::vector<http::ByteRange> ranges;
  if (http::ParseRange(header, size, ranges) != http::RangeParse::kOk) return;
  for (const auto& r : ranges) {
    if (r.start < 0 || r.length < 0 || r.start > size || r.length > size - r.start) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view data(reinterpret_cast<const char*>(bytes) + 2, size - 2);
  const std::int64_t content_size = bytes[0] * 37 + bytes[1];
  CheckRanges(data, content_size);
  CheckRanges(data, 0);

  if (const auto t = http::ParseHttpDate(data)) {
    if (http::ParseHttpDate(http::FormatHttpDate(*t)) != t) __builtin_trap();
  }

  // Split the rest into a URL path and the file path handed to the service.
  const std::size_t cut = data.find('\n');
  const std::string_view url = data.substr(0, cut);
  const std::string_view rel = cut == std::string_view::npos ? url : data.substr(cut + 1);
  http::Request req{http::bhttp::verb::get, "/", 11};
  req.target(std::string("/") + std::string(url));
  if (bytes[0] & 1) req.set(http::bhttp::field::range, std::string(rel.substr(0, 40)));
  http::Context c(req, "");
  http::ServeFile(c, Root().string(), rel);
  if (c.response().body().find(kSecret) != std::string::npos) __builtin_trap();
  return 0;
}
