#include "controller/storage.h"

#include <filesystem>
#include <system_error>

#include "common/settings.h"

namespace controller {
namespace {

// True when `path` lies in the directory `dir` (both resolved as far as they exist).
bool LiesIn(const std::filesystem::path& path, const std::filesystem::path& dir) {
  std::error_code ec;
  const auto file = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  const auto root = std::filesystem::weakly_canonical(std::filesystem::absolute(dir, ec), ec);
  if (ec) return false;
  auto f = file.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++f) {
    if (r->empty()) continue;  // the trailing separator of "dir/"
    if (f == file.end() || *f != *r) return false;
  }
  return true;
}

}  // namespace

common::Result<std::shared_ptr<services::storage::GcsClient>> InitializeGoogleStorage(
    std::string_view /*bucketName*/) {
  const std::string path = common::PathSC + ".json";
  // The template directory is served to anyone: a key there would be public.
  if (LiesIn(path, "./" + common::Path_public + "/template/")) {
    return common::Error{"service account key file " + path +
                         " lies in the publicly served template directory"};
  }
  auto key = services::storage::ReadServiceAccountKey(path);
  if (!key) return key.error();
  return services::storage::GcsClient::Create(std::move(*key), common::GcsApiBase);
}

common::Result<std::shared_ptr<services::storage::S3Client>> InitializeS3DigitalOceanSpaces(
    std::string_view /*bucketName*/) {
  return services::storage::S3Client::Create({
      .access_key_id = common::DOAccessKey,
      .secret_access_key = common::DOSecretKey,
      .endpoint = common::DOEndpoint,
      .region = common::DORegion,
      .path_style = common::S3ForcePathStyle == "true",
  });
}

}  // namespace controller
