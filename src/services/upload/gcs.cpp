
#include "common/settings.h"
#include "common/stdout_lines.h"
#include "controller/storage.h"
#include "services/storage/gcs_writer.h"
#include "services/upload/naming.h"
#include "services/upload/upload.h"

namespace services::upload {

common::Result<std::string> UploadFileGCS(const common::RequestContext& c,
                                          const http::FormFile& photo, std::string_view uploadPath,
                                          std::string_view bucketname) {
  auto image = AdmitImage(photo);
  if (!image) return image.error();
  auto name = MakeDatedName(image->ext, common::Time::Current(), common::Loc);
  if (!name) return name.error();
  auto folder = CloudFolder(uploadPath, *name);
  if (!folder) return folder.error();
  const std::string object = ForwardSlashes(*folder + "/" + name->file_name);

  // One append, so that the lines of concurrent uploads do not interleave.
  common::WriteStdout(*folder + "\n" + name->file_name + "\n" + object + "\n");

  // The content is already in memory, so there is nothing to open that could fail.
  storage::ObjectWriter writer(controller::GlobalConnectGStorage, std::string(bucketname), object);
  if (auto copied = writer.Write(photo.content); !copied) {
    return common::Error{"failed to copy file: " + copied.error().message};
  }
  if (c.cancelled()) return common::Error{"failed to close writer: context canceled"};
  if (auto closed = writer.Close(); !closed) {
    return common::Error{"failed to close writer: " + closed.error().message};
  }
  return object;
}

}  // namespace services::upload
