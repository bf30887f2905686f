#include "app/ready.h"

#include <string_view>

#include "json/writer.h"
#include "model/model.h"

namespace app {

void Ready(http::Context& c) {
  std::string_view database = "ok";
  if (const auto& db = model::ModelServer().DB; !db) {
    database = "not connected";
  } else if (!db->Ping(c.ctx()).ok()) {
    database = "unreachable";
  }
  const bool ready = database == "ok";
  json::Writer w;
  w.BeginObject();
  json::Field(w, "database", database);
  json::Field(w, "status", ready ? "ready" : "unavailable");
  w.EndObject();
  // A probe must see the state of this moment, never a cached one.
  c.SetHeader("Cache-Control", "no-store");
  c.Write(ready ? 200 : 503, "application/json; charset=utf-8", w.Take());
}

}  // namespace app
