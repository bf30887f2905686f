/*
 * Declares the handler that answers with the model's dashboard data.
 */
#pragma once

#include "http/context.h"

namespace controller::dashboard {

void GetDashboardInfo(http::Context& c);

}  // namespace controller::dashboard
