/*
 * Finds a content type in two independent ways: from a name's extension, or from the first bytes
 * of the content. The extension lookup can come back empty, while Sniff always settles on a type.
 */
#include "http/files/types.h"

#include <algorithm>
#include <cctype>

#include "common/text.h"

namespace http {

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
  // A dot before the last slash belongs to a directory: "v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  // Lower-cased for the exact comparison below, so the table's extensions must be lower case.
  const std::string ext = common::AsciiLower(name.substr(dot));
  for (const auto& e : kTypes) {
    if (e.ext == ext) return e.type;
  }
  return {};
}

std::string Sniff(std::string_view head) {
  struct Signature {
    std::string_view prefix, type;
  };
  // A signature holding zero bytes needs its length spelled out, or the view would end at the
  // first zero.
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
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters,
    // making UTF-8 text binary.
    const auto u = static_cast<unsigned char>(ch);
    return u <= 0x08 || u == 0x0B || (u >= 0x0E && u <= 0x1A) || (u >= 0x1C && u <= 0x1F);
  });
  // Empty content has no binary byte, so it is plain text.
  return binary ? "application/octet-stream" : "text/plain; charset=utf-8";
}

}  // namespace http
