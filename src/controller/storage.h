#pragma once

#include <memory>
#include <string_view>

#include "common/result.h"
#include "services/storage/gcs_client.h"
#include "services/storage/s3_client.h"

namespace controller {

// Process-wide storage clients: set once at start-up for the configured back end, only
// read afterwards; both are safe for concurrent use.
inline std::shared_ptr<services::storage::GcsClient> GlobalConnectGStorage;
inline std::shared_ptr<services::storage::S3Client> GlobalConnectS3;

// The Cloud Storage client from the service-account key file GCS_SERVICE_ACCOUNT_FILE_PATH
// + ".json". The bucket name is not needed to create it.
common::Result<std::shared_ptr<services::storage::GcsClient>> InitializeGoogleStorage(
    std::string_view bucketName);

// The S3 client for DigitalOcean Spaces from DO_ACCESS_KEY, DO_SECRET_KEY, DO_ENDPOINT and
// DO_REGION, with the bucket in the host name (S3_FORCE_PATH_STYLE=true puts it in the
// path, for test endpoints). The bucket name is not needed to create it.
common::Result<std::shared_ptr<services::storage::S3Client>> InitializeS3DigitalOceanSpaces(
    std::string_view bucketName);

}  // namespace controller
