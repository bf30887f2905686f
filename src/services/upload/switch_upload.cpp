/*
 * Routes an upload to the back end named by common::WhereFileStored and turns the returned name
 * into a URL. The cloud branches put the bucket in the URL; the local one has none.
 */
#include "common/settings.h"
#include "services/upload/upload.h"
#include "services/upload/url.h"

namespace services::upload {

common::Result<std::string> SwitchUpload(const common::RequestContext& c,
                                         const http::FormFile& Photo, std::string_view uploadPath) {
  const std::string& where = common::WhereFileStored;
  if (where == "gcs") {
    auto object = UploadFileGCS(c, Photo, uploadPath, common::Namebucket);
    if (!object) return object.error();
    return CloudUrl(common::DomainUrlGCS, common::Namebucket, *object);
  }
  if (where == "s3") {
    auto object = UploadFileS3(c, Photo, uploadPath, common::Namebucket);
    if (!object) return object.error();
    return CloudUrl(common::DomainUrlS3, common::Namebucket, *object);
  }
  if (where == "local") {
    auto file = UploadFileInternal(c, Photo, uploadPath);
    if (!file) return file.error();
    return LocalUrl(common::Mainclientorigin, *file);
  }
  // Any other setting, even "S3" in capitals, ends here as a success with an empty URL, so callers
  // must check for "".
  return std::string();
}

}  // namespace services::upload
