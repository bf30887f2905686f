#include "model/lone_write.h"

#include "common/settings.h"

namespace model {

db::RetryPolicy TxRetryPolicy() {
  db::RetryPolicy policy;
  policy.retries = static_cast<int>(common::TxRetryCount);
  policy.backoff = std::chrono::milliseconds(common::TxRetryBackoffMs);
  return policy;
}

}  // namespace model
