#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/time.h"
#include "http/context.h"

namespace date {
class time_zone;
}

// The checks and names that every upload back end shares.
namespace services::upload {

inline constexpr std::size_t kMaxFileSize = 10485760;
inline constexpr std::string_view kFileTooLarge = "file size too large, maximum allowed is 10 MB";
inline constexpr std::string_view kUploadRoot = "public/data_upload";

// The text from the last dot of the name to its end, unless a slash follows that dot;
// empty when there is none.
std::string_view Extension(std::string_view filename);

// The size limit, then the extension rule; returns the extension.
common::Result<std::string> CheckFile(const http::FormFile& photo);

inline constexpr std::string_view kNotAnImage =
    "file content not allowed, only PNG and JPEG images are allowed";

struct AdmittedImage {
  std::string ext;
  std::string content_type;  // as sniffed: image/png or image/jpeg
};

// CheckFile, then the content itself: PNG or JPEG bytes whatever the name and the client's
// type claim, so that no back end stores (or serves, under an image's name) anything else.
common::Result<AdmittedImage> AdmitImage(const http::FormFile& photo);

struct DatedName {
  std::string date_folder;  // year/month/day in the configured zone, e.g. 2025/07/08
  std::string file_name;    // uuid_unixseconds.ext
};

// Both parts from the one instant `now`; fails when the zone is not loaded.
common::Result<DatedName> MakeDatedName(std::string_view ext, const common::Time& now,
                                        const date::time_zone* zone);

// "public/data_upload" + uploadPath + "/" + date folder (no slash added before uploadPath).
// Refuses a ".." segment in uploadPath.
common::Result<std::string> CloudFolder(std::string_view uploadPath, const DatedName& name);
// "public/data_upload/" + path without its leading slashes + "/" + date folder.
// Refuses a ".." segment, so that nothing is written outside the upload root.
common::Result<std::string> LocalFolder(std::string_view path, const DatedName& name);

// Backslashes become forward slashes.
std::string ForwardSlashes(std::string text);

}  // namespace services::upload
