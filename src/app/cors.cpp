/*
 * Decides which browser origins get CORS headers. The allowed list comes from the setting or a
 * built-in default, and the middleware keeps its own copy inside the handler it returns. That
 * handler adds the headers on an exact match and answers the preflights of matching origins
 * itself.
 */
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/start_app.h"
#include "common/settings.h"

namespace app {

std::vector<std::string> whiteList() {
  if (common::CorsOrigins.empty()) {
    return {
        "http://localhost:3001",     "http://localhost:53926", "http://app.tallirow.id",
        "https://app.tallirow.id",   "http://localhost:50238", "http://localhost:59183",
        "http://203.0.113.10:50238",
    };
  }
  std::vector<std::string> origins;
  std::string_view rest = common::CorsOrigins;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    // Blank items are dropped: "a, ,b" gives a and b, and a setting of only commas gives an empty
    // list, not the defaults.
    if (!item.empty()) origins.emplace_back(item);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  return origins;
}

http::HandlerFunc CORSMiddleware(std::vector<std::string> whiteList) {
  return [origins = std::move(whiteList)](http::Context& c) {
    const std::string_view origin = c.Header("Origin");
    if (origin.empty() || std::find(origins.begin(), origins.end(), origin) == origins.end()) {
      // No error is written here; without the headers the browser keeps the response from the
      // calling page.
      return;
    }
    // Echoes the one origin, since browsers reject a wildcard when credentials are allowed.
    c.SetHeader("Access-Control-Allow-Origin", origin);
    c.SetHeader("Access-Control-Allow-Credentials", "true");
    c.SetHeader("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS, PATCH");
    c.SetHeader("Access-Control-Allow-Headers",
                "Authorization, Content-Type, Accept, Origin, X-Requested-With");
    c.SetHeader("Access-Control-Expose-Headers", "Content-Length, Content-Type");
    if (c.request().method_string() == "OPTIONS") {
      c.Write(204, "", "");
      c.Abort();
    }
  };
}

}  // namespace app
