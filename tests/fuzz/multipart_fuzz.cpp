// Parses arbitrary bytes as a multipart/form-data body (the first byte picks the boundary
// length, the boundary is taken from the following bytes), then writes the parsed form
// out again with a fresh boundary and checks that parsing that gives the same form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/multipart.h"

namespace {

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    if (ch == '"' || ch == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  return out + "\"";
}

// Whether a value can be written back as a quoted parameter unchanged.
bool Writable(std::string_view s) {
  for (const char ch : s) {
    if (ch == '\r' || ch == '\n') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t boundary_len = 1 + bytes[0] % 16;
  if (size < 1 + boundary_len) return 0;
  const std::string_view boundary(reinterpret_cast<const char*>(bytes) + 1, boundary_len);
  const std::string_view body(reinterpret_cast<const char*>(bytes) + 1 + boundary_len,
                              size - 1 - boundary_len);

  auto form = http::ParseMultipart(body, boundary);
  if (!form.ok()) return 0;
  for (const auto& [name, file] : form->files) {
    if (file.content.data() < body.data() ||
        file.content.data() + file.content.size() > body.data() + body.size()) {
      __builtin_trap();
    }
    if (file.filename.find('/') != std::string::npos && file.filename != "/") __builtin_trap();
  }

  const std::string fresh = "fuzz-boundary-7f3a9c";
  std::string out;
  for (const auto& [name, value] : form->values.pairs()) {
    if (!Writable(name) || value.find(fresh) != std::string::npos) return 0;
    out += "--" + fresh + "\r\nContent-Disposition: form-data; name=" + Quote(name) + "\r\n\r\n" +
           value + "\r\n";
  }
  for (const auto& [name, file] : form->files) {
    if (!Writable(name) || !Writable(file.filename) || !Writable(file.content_type) ||
        file.content.find(fresh) != std::string_view::npos) {
      return 0;
    }
    out += "--" + fresh + "\r\nContent-Disposition: form-data; name=" + Quote(name) +
           "; filename=" + Quote(file.filename) + "\r\nContent-Type: " + file.content_type +
           "\r\n\r\n" + std::string(file.content) + "\r\n";
  }
  out += "--" + fresh + "--\r\n";

  auto again = http::ParseMultipart(out, fresh);
  if (!again.ok()) __builtin_trap();
  if (again->values.pairs() != form->values.pairs()) __builtin_trap();
  if (again->files.size() != form->files.size()) __builtin_trap();
  for (std::size_t i = 0; i < form->files.size(); ++i) {
    const auto& a = form->files[i];
    const auto& b = again->files[i];
    if (a.first != b.first || a.second.content != b.second.content ||
        a.second.filename != b.second.filename) {
      __builtin_trap();
    }
  }
  return 0;
}
