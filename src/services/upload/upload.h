#pragma once

#include <string>
#include <string_view>

#include "common/request_context.h"
#include "common/result.h"
#include "http/context.h"

// Stores uploaded images in the back end named by GCS_WHERE_FILE_STORED: Cloud Storage
// ("gcs"), an S3-compatible bucket ("s3") or the local tree ("local"). Error texts are fit
// to show to the client.
namespace services::upload {

// Stores the file with the configured back end and returns its public URL; with no back
// end configured, returns "" and stores nothing. `uploadPath` is the folder below the
// upload root, written with a leading slash ("/user").
common::Result<std::string> SwitchUpload(const common::RequestContext& c,
                                         const http::FormFile& Photo, std::string_view uploadPath);

// Each returns the stored object's name (cloud) or relative file path (local).
common::Result<std::string> UploadFileGCS(const common::RequestContext& c,
                                          const http::FormFile& photo, std::string_view uploadPath,
                                          std::string_view bucketname);
common::Result<std::string> UploadFileS3(const common::RequestContext& c,
                                         const http::FormFile& photo, std::string_view uploadPath,
                                         std::string_view bucketname);
common::Result<std::string> UploadFileInternal(const common::RequestContext& c,
                                               const http::FormFile& photo, std::string_view path);

}  // namespace services::upload
