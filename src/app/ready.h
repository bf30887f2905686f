#pragma once

#include "http/context.h"

namespace app {

// {"database","status"}: 200 "ready" only when a round trip to the database succeeds now,
// otherwise 503 "unavailable", so a load balancer can take the instance out of rotation.
void Ready(http::Context& c);

}  // namespace app
