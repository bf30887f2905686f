#include "app/start_app.h"
#include "controller/index.h"

namespace app {

namespace {

using http::bhttp::verb;

}  // namespace

void BuildRouter(http::Router& router) {
  router.Use(CORSMiddleware(whiteList()));
  route(router);
}

void route(http::Router& router) {
  const http::RouteOptions inline_route{.blocking = false};
  const auto key = ValidateKeyMiddleware;

  router.Handle(verb::get, "/api/v1/", {controller::Index}, inline_route);
  (void)key;
}

}  // namespace app
