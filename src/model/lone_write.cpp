#include "model/lone_write.h"

#include "common/settings.h"

namespace model {

db::RetryPolicy TxRetryPolicy() {
  return db::RetryPolicyFrom(common::TxRetries, common::TxRetryBackoff);
}

}  // namespace model
