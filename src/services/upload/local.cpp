/*
 * Stores an uploaded image below the local upload root and returns its relative path. The image is
 * checked and named before the disk is touched, so a refused upload leaves nothing behind.
 */
#include "common/settings.h"
#include "loop/blocking.h"
#include "services/upload/local_files.h"
#include "services/upload/naming.h"
#include "services/upload/upload.h"

namespace services::upload {

common::Result<std::string> UploadFileInternal(const common::RequestContext& /*c*/,
                                               const http::FormFile& photo, std::string_view path) {
  loop::WillBlock("a file write");
  auto image = AdmitImage(photo);
  if (!image) return image.error();
  auto name = MakeDatedName(image->ext, common::Time::Current(), common::Loc);
  if (!name) return name.error();
  auto folder = LocalFolder(path, *name);
  if (!folder) return folder.error();
  // WriteNewFile does not create parents, so this must come first.
  if (auto made = MakeDirs(*folder); !made) {
    return common::Error{"failed to create directory: " + made.error().message};
  }
  const std::string file = ForwardSlashes(*folder + "/" + name->file_name);
  // An existing file would be truncated; the fresh uuid in the name keeps uploads apart.
  if (auto written = WriteNewFile(file, photo.content); !written) return written.error();
  return file;
}

}  // namespace services::upload
