/*
 * Uploads an admitted image to an S3 bucket and returns its key. Checks and naming come first, so
 * a refused file never reaches the client.
 */
#include "common/settings.h"
#include "controller/storage.h"
#include "services/upload/naming.h"
#include "services/upload/upload.h"

namespace services::upload {

common::Result<std::string> UploadFileS3(const common::RequestContext& c,
                                         const http::FormFile& photo, std::string_view uploadPath,
                                         std::string_view bucketname) {
  auto image = AdmitImage(photo);
  if (!image) return image.error();
  auto name = MakeDatedName(image->ext, common::Time::Current(), common::Loc);
  if (!name) return name.error();
  auto folder = CloudFolder(uploadPath, *name);
  if (!folder) return folder.error();
  const std::string key = ForwardSlashes(*folder + "/" + name->file_name);

  const auto client = controller::GlobalConnectS3;
  if (!client) return common::Error{"failed to upload file: s3 client is not initialised"};
  // The last look at cancellation: PutObject is not given the context, so a later cancel goes
  // unnoticed here.
  if (c.cancelled()) return common::Error{"failed to upload file: context canceled"};
  // The input holds views, so key, photo and image must outlive the call. The content type is the
  // sniffed one, not the client's claim.
  const auto put = client->PutObject({.bucket = bucketname,
                                      .key = key,
                                      .body = photo.content,
                                      .content_type = image->content_type,
                                      .acl = "public-read"});
  if (!put) return common::Error{"failed to upload file: " + put.error().message};
  return key;
}

}  // namespace services::upload
