#pragma once

#include <string>
#include <string_view>

// Public URLs of stored files.
namespace services::upload {

// base without trailing slashes + "/" + (bucket + "/" + object) without leading slashes.
std::string CloudUrl(std::string_view base, std::string_view bucket, std::string_view object);
// origin without trailing slashes + "/" + path without leading slashes.
std::string LocalUrl(std::string_view origin, std::string_view path);

}  // namespace services::upload
