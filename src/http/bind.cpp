#include "http/bind.h"

namespace http {

bool BindsJson(const Context& c) {
  // A GET carries its input in the query even when a client labels it JSON.
  return c.request().method() != bhttp::verb::get && c.ContentType() == "application/json";
}

}  // namespace http
