/*
 * Builds the health report from constants and process-wide settings alone, so a 200 here says
 * nothing about the database, unlike Ready.
 */
#include "app/public_routes.h"
#include "common/settings.h"
#include "json/writer.h"

namespace app {

void Health(http::Context& c) {
  json::Writer w;
  w.BeginObject();
  json::Field(w, "service", "tallirow-api");
  json::Field(w, "status", "ok");
  json::Field(w, "timestamp", common::Now);
  json::Field(w, "timezone", common::Tz);
  w.EndObject();
  c.Write(200, "application/json; charset=utf-8", w.Take());
}

}  // namespace app
