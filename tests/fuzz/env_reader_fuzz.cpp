// Reads arbitrary bytes as a .env file through the line reader, fed in chunks whose size
// the first input byte picks, and checks it against a plain split of the whole buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/env_reader.h"

namespace {

struct Lines {
  std::vector<std::string> lines;
  bool too_long = false;
};

Lines Reference(std::string_view data) {
  Lines out;
  while (!data.empty()) {
    const std::size_t lf = data.find('\n');
    std::string_view line = data.substr(0, lf);
    if (line.size() >= common::EnvLineReader::kMaxEnvLine) {
      out.too_long = true;
      break;
    }
    data.remove_prefix(lf == std::string_view::npos ? data.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.lines.emplace_back(line);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + bytes[0] * 257;
  const std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);

  std::size_t pos = 0;
  common::EnvLineReader reader([&](char* buf, std::size_t cap) -> common::Result<std::size_t> {
    const std::size_t n = std::min({cap, chunk, data.size() - pos});
    std::memcpy(buf, data.data() + pos, n);
    pos += n;
    return n;
  });
  Lines got;
  while (const auto line = reader.Next()) {
    if (const auto pair = common::SplitEnvLine(*line)) {
      if (pair->first.size() + 1 + pair->second.size() != line->size()) __builtin_trap();
    }
    got.lines.emplace_back(*line);
  }
  got.too_long = reader.error().has_value();

  const Lines want = Reference(data);
  if (got.too_long != want.too_long || got.lines != want.lines) __builtin_trap();
  return 0;
}
