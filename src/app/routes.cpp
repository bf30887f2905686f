#include "app/public_routes.h"
#include "app/ready.h"
#include "app/start_app.h"
#include "common/settings.h"
#include "controller/alat/alat.h"
#include "controller/auths/auths.h"
#include "controller/dashboard/dashboard.h"
#include "controller/index.h"
#include "controller/users/users.h"
#include "controller/vote/vote.h"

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
  // Handlers whose only waits are database statements.
  const http::RouteOptions database_only{.on_event_loop = true};
  const auto key = ValidateKeyMiddleware;

  router.Handle(verb::get, "/api/v1/" + common::Path_public + "/template/*filepath", {TemplateFile},
                inline_route);
  router.Handle(verb::get, "/favicon.ico", {Favicon}, inline_route);
  router.Handle(verb::get, "/api/v1/", {controller::Index}, inline_route);
  router.Handle(verb::get, "/health", {Health}, inline_route);
  router.Handle(verb::get, "/ready", {Ready}, database_only);

  router.Handle(verb::post, "/api/v1/auth/login", {controller::auths::Login});
  router.Handle(verb::post, "/api/v1/auth/logout", {key(), controller::auths::LogOut});

  // Creation carries the avatar: room for the largest image the upload accepts.
  const http::RouteOptions avatar_upload{.body_limit = 16 << 20};
  router.Handle(verb::get, "/api/v1/users/", {key(), controller::users::GetAllUsers},
                database_only);
  router.Handle(verb::get, "/api/v1/users/:id", {key(), controller::users::GetUserById},
                database_only);
  router.Handle(verb::post, "/api/v1/users/", {key(), controller::users::CreateUser},
                avatar_upload);
  router.Handle(verb::put, "/api/v1/users/:id", {key(), controller::users::UpdateUser});
  router.Handle(verb::delete_, "/api/v1/users/:id", {key(), controller::users::DeleteUser});

  router.Handle(verb::get, "/api/v1/alat/", {key(), controller::alat::GetAllAlat}, database_only);
  router.Handle(verb::get, "/api/v1/alat/:id", {key(), controller::alat::GetAlatById},
                database_only);
  router.Handle(verb::post, "/api/v1/alat/", {key(), controller::alat::CreateAlat}, database_only);
  router.Handle(verb::put, "/api/v1/alat/:id", {key(), controller::alat::UpdateAlatById},
                database_only);
  router.Handle(verb::delete_, "/api/v1/alat/:id", {key(), controller::alat::DeleteAlatById},
                database_only);

  router.Handle(verb::get, "/api/v1/dashboard/summary",
                {key(), controller::dashboard::GetDashboardInfo}, database_only);
  router.Handle(verb::post, "/api/v1/vote/submit_vote", {key(), controller::vote::SubmitVote},
                database_only);
  router.Handle(verb::post, "/api/v1/vote/", {key(), controller::vote::StoreVote}, database_only);
  router.Handle(verb::get, "/api/v1/vote/accountsc", {key(), controller::vote::GetAccounts},
                database_only);
}

}  // namespace app
