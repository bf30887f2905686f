/*
 * Declares the handler that gives the fixed welcome answer.
 */
#pragma once

#include "http/context.h"

namespace controller {

void Index(http::Context& c);

}  // namespace controller
