/*
 * Decides whether an upload is acceptable and what it will be called. AdmitImage checks size, then
 * extension, then content, so the cheap tests run before the sniffer. MakeDatedName supplies the
 * date folder and file name, and CloudFolder or LocalFolder places that folder under kUploadRoot,
 * refusing parent segments.
 */
#include "services/upload/naming.h"

#include <algorithm>
#include <cstdio>

#include "common/uuid.h"
#include "utils/content_type.h"

namespace services::upload {
namespace {

std::string_view TrimLeadingSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return s;
}

// Checked after the backslashes were turned into slashes, so "\.." counts too.
common::Result<std::string> RefuseParentSegments(std::string folder) {
  std::size_t start = 0;
  while (start <= folder.size()) {
    std::size_t end = folder.find('/', start);
    if (end == std::string::npos) end = folder.size();
    // Whole segments are compared, so "a..b" passes and "a/../b" fails.
    if (std::string_view(folder).substr(start, end - start) == "..") {
      return common::Error{"invalid upload path"};
    }
    start = end + 1;
  }
  return folder;
}

}  // namespace

// Scans back from the end: "a.tar.png" gives ".png", and "x.d/file" stops at the slash and gives
// nothing. The result points into filename.
std::string_view Extension(std::string_view filename) {
  for (std::size_t i = filename.size(); i > 0; --i) {
    const char c = filename[i - 1];
    if (c == '/') break;
    if (c == '.') return filename.substr(i - 1);
  }
  return {};
}

common::Result<std::string> CheckFile(const http::FormFile& photo) {
  // A file of exactly kMaxFileSize bytes still passes.
  if (photo.size() > kMaxFileSize) {
    return common::Error{std::string(kFileTooLarge)};
  }
  const std::string_view ext = Extension(photo.filename);
  if (ext != ".png" && ext != ".jpg" && ext != ".jpeg") {
    return common::Error{"file extension not allowed, only .png, .jpg, and .jpeg are allowed"};
  }
  return std::string(ext);
}

common::Result<AdmittedImage> AdmitImage(const http::FormFile& photo) {
  auto ext = CheckFile(photo);
  if (!ext) return ext.error();
  auto type = utils::DetectContentType(photo);
  if (!type) return type.error();
  // Name and content are checked independently: PNG bytes named .jpg pass, with ext ".jpg" and
  // type "image/png".
  if (*type != "image/png" && *type != "image/jpeg") return common::Error{std::string(kNotAnImage)};
  return AdmittedImage{std::move(*ext), std::move(*type)};
}

common::Result<DatedName> MakeDatedName(std::string_view ext, const common::Time& now,
                                        const date::time_zone* zone) {
  if (zone == nullptr) return common::Error{"time zone is not configured"};
  auto uuid = common::NewUUIDv4();
  if (!uuid) return uuid.error();
  // The folder follows the zone, while the file name carries Unix seconds. At UTC+7, an upload at
  // 20:00 UTC on 7 July goes into the folder of 8 July.
  const common::CivilTime civil = common::ToCivil(now, zone);
  char folder[32];
  std::snprintf(folder, sizeof folder, "%d/%02d/%02d", civil.year, civil.month, civil.day);
  return DatedName{folder, *uuid + "_" + std::to_string(now.unix_sec) + std::string(ext)};
}

common::Result<std::string> CloudFolder(std::string_view uploadPath, const DatedName& name) {
  return RefuseParentSegments(
      ForwardSlashes(std::string(kUploadRoot) + std::string(uploadPath) + "/" + name.date_folder));
}

common::Result<std::string> LocalFolder(std::string_view path, const DatedName& name) {
  return RefuseParentSegments(ForwardSlashes(std::string(kUploadRoot) + "/" +
                                             std::string(TrimLeadingSlashes(path)) + "/" +
                                             name.date_folder));
}

std::string ForwardSlashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace services::upload
