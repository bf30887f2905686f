#pragma once

#include "http/context.h"

// The unguarded handlers of the public directory and the health report.
namespace app {

// {"service","status","timestamp","timezone"}: the start-up moment and the configured zone.
void Health(http::Context& c);
// Files under <public>/template/, typed by their extension.
void TemplateFile(http::Context& c);
void Favicon(http::Context& c);

}  // namespace app
