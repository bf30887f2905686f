#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "services/storage/gcs_client.h"

namespace services::storage {

// Collects an object's content and uploads it when closed, so that the upload's outcome
// is known at Close, as with a streaming writer.
class ObjectWriter {
 public:
  ObjectWriter(std::shared_ptr<const GcsClient> client, std::string bucket, std::string name)
      : client_(std::move(client)), bucket_(std::move(bucket)), name_(std::move(name)) {}

  // Fails once the writer is closed or has no client.
  common::Status Write(std::string_view data);
  // Uploads what was written; a second Close fails.
  common::Status Close(const Timeouts& timeouts = {});

 private:
  std::shared_ptr<const GcsClient> client_;
  std::string bucket_;
  std::string name_;
  std::string content_;
  bool closed_ = false;
};

}  // namespace services::storage
