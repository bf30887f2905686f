#include "app/public_routes.h"
#include "app/ready.h"
#include "app/start_app.h"
#include "common/settings.h"
#include "controller/alat/alat.h"
#include "controller/answers.h"
#include "controller/auths/auths.h"
#include "controller/dashboard/dashboard.h"
#include "controller/index.h"
#include "controller/users/users.h"
#include "controller/vote/vote.h"
#include "services/upload/naming.h"

namespace app {

namespace {

using http::bhttp::verb;

// An avatar too large to be read at all is refused as the upload refuses one over its limit.
void AvatarTooLarge(http::Context& c) { controller::Fail(c, services::upload::kFileTooLarge); }

}  // namespace

void BuildRouter(http::Router& router) {
  router.Use(CORSMiddleware(whiteList()));
  route(router);
}

void route(http::Router& router) {
  using http::Runs;
  const http::RouteOptions inline_route{.runs = Runs::kInline};
  // Handlers whose only waits are database statements.
  const http::RouteOptions database_only{.runs = Runs::kLoop};
  // The key guard looks at the header before any body is read. On the workers: user updates
  // and deletions reach the avatar storage, whose requests block; logout as well.
  const http::RouteOptions guarded{.runs = Runs::kWorker, .header_guards = 1};
  const http::RouteOptions guarded_database_only{.runs = Runs::kLoop, .header_guards = 1};
  // Login verifies a password with bcrypt, and anyone may send it.
  const http::RouteOptions password_check{.runs = Runs::kHashThreads};
  // Creation carries the avatar: room for the largest image the upload accepts.
  const http::RouteOptions avatar_upload{.runs = Runs::kWorker,
                                         .body_limit = 16 << 20,
                                         .header_guards = 1,
                                         .over_limit = AvatarTooLarge};
  const auto key = ValidateKeyMiddleware;

  // Files are read from disk, which may block.
  const http::RouteOptions file_read{.runs = Runs::kWorker};
  router.Handle(verb::get, "/api/v1/" + common::Path_public + "/template/*filepath", {TemplateFile},
                file_read);
  router.Handle(verb::get, "/favicon.ico", {Favicon}, file_read);
  router.Handle(verb::get, "/api/v1/", {controller::Index}, inline_route);
  router.Handle(verb::get, "/health", {Health}, inline_route);
  router.Handle(verb::get, "/ready", {Ready}, database_only);

  router.Handle(verb::post, "/api/v1/auth/login", {controller::auths::Login}, password_check);
  router.Handle(verb::post, "/api/v1/auth/logout", {key(), controller::auths::LogOut}, guarded);

  router.Handle(verb::get, "/api/v1/users/", {key(), controller::users::GetAllUsers},
                guarded_database_only);
  router.Handle(verb::get, "/api/v1/users/:id", {key(), controller::users::GetUserById},
                guarded_database_only);
  router.Handle(verb::post, "/api/v1/users/", {key(), controller::users::CreateUser},
                avatar_upload);
  router.Handle(verb::put, "/api/v1/users/:id", {key(), controller::users::UpdateUser}, guarded);
  router.Handle(verb::delete_, "/api/v1/users/:id", {key(), controller::users::DeleteUser},
                guarded);

  router.Handle(verb::get, "/api/v1/alat/", {key(), controller::alat::GetAllAlat},
                guarded_database_only);
  router.Handle(verb::get, "/api/v1/alat/:id", {key(), controller::alat::GetAlatById},
                guarded_database_only);
  router.Handle(verb::post, "/api/v1/alat/", {key(), controller::alat::CreateAlat},
                guarded_database_only);
  router.Handle(verb::put, "/api/v1/alat/:id", {key(), controller::alat::UpdateAlatById},
                guarded_database_only);
  router.Handle(verb::delete_, "/api/v1/alat/:id", {key(), controller::alat::DeleteAlatById},
                guarded_database_only);

  router.Handle(verb::get, "/api/v1/dashboard/summary",
                {key(), controller::dashboard::GetDashboardInfo}, guarded_database_only);
  router.Handle(verb::post, "/api/v1/vote/submit_vote", {key(), controller::vote::SubmitVote},
                guarded_database_only);
  router.Handle(verb::post, "/api/v1/vote/", {key(), controller::vote::StoreVote},
                guarded_database_only);
  router.Handle(verb::get, "/api/v1/vote/accountsc", {key(), controller::vote::GetAccounts},
                guarded_database_only);
}

}  // namespace app
