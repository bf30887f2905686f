/*
 * Gathers written data in memory and sends it as one upload on Close; a writer that is dropped
 * without Close uploads nothing.
 */
#include "services/storage/gcs_writer.h"

namespace services::storage {

common::Status ObjectWriter::Write(std::string_view data) {
  if (closed_) return common::Error{"storage: writer is closed"};
  if (!client_) return common::Error{"storage: Cloud Storage client is not initialised"};
  content_.append(data);
  return common::Ok();
}

common::Status ObjectWriter::Close(const Timeouts& timeouts) {
  if (closed_) return common::Error{"storage: writer is closed"};
  // Set before the upload, so a failed Close also ends the writer and cannot be repeated.
  closed_ = true;
  if (!client_) return common::Error{"storage: Cloud Storage client is not initialised"};
  return client_->UploadMedia(bucket_, name_, content_, timeouts);
}

}  // namespace services::storage
