// Arbitrary bytes as an uploaded file: the first byte gives the length of the client's
// file name, the rest is the content. An accepted file always carries one of the image
// extensions, its stored name is made only of the UUID, the time and that extension, and
// content sniffing answers for any bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/time.h"
#include "http/context.h"
#include "services/upload/naming.h"
#include "utils/content_type.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t name_len = std::min<std::size_t>(bytes[0], size - 1);
  http::FormFile file;
  file.filename.assign(reinterpret_cast<const char*>(bytes) + 1, name_len);
  file.content =
      std::string_view(reinterpret_cast<const char*>(bytes) + 1 + name_len, size - 1 - name_len);

  const std::string_view ext = services::upload::Extension(file.filename);
  if (!ext.empty() && (ext.front() != '.' || ext.find('/') != std::string_view::npos)) {
    __builtin_trap();
  }
  if (const auto checked = services::upload::CheckFile(file); checked.ok()) {
    if (*checked != ".png" && *checked != ".jpg" && *checked != ".jpeg") __builtin_trap();
    const auto name = services::upload::MakeDatedName(*checked, common::Time::FromUnix(1700000000),
                                                      common::UTCZone());
    if (!name.ok()) __builtin_trap();
    const std::string expected_tail = "_1700000000" + *checked;
    if (name->file_name.size() != 36 + expected_tail.size() ||
        name->file_name.find('/') != std::string::npos ||
        name->file_name.compare(36, std::string::npos, expected_tail) != 0) {
      __builtin_trap();
    }
  }
  if (const auto type = utils::DetectContentType(file); type.ok() && type->empty()) {
    __builtin_trap();
  }
  return 0;
}
