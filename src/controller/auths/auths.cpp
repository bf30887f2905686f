#include "controller/auths/auths.h"

#include <string>

#include "controller/answers.h"
#include "controller/caller.h"
#include "helpers/login_throttle.h"
#include "helpers/sign_in.h"
#include "helpers/tokens.h"
#include "http/bind.h"
#include "metrics/metrics.h"
#include "model/model.h"
#include "repositories/user/get_user.h"
#include "secret/password.h"

namespace controller::auths {

namespace {

enum class LoginResult { kOk, kWrongPassword, kUnknownUser, kThrottled, kError };
// Made at start-up, so that every outcome is listed from the first scrape.
metrics::Counter logins("tallirow_logins_total", "Login attempts by outcome.", "result",
                        {"ok", "wrong_password", "unknown_user", "throttled", "error"});

// Answered before the user is looked up, so that a refused guess costs neither the database
// nor a password hash.
void TooManyFailures(http::Context& c, const helpers::LoginVerdict& verdict) {
  logins.Add(LoginResult::kThrottled);
  c.SetHeader("Retry-After", std::to_string(verdict.retry_after.count()));
  // The envelope's error answers are otherwise 400; this one keeps its own status.
  responses::WriteEnvelope(
      c, 429,
      responses::EncodeEnvelope(429, "Error",
                                "Too many failed login attempts, please try to login later", false,
                                utils::Pagination, nullptr));
}

void Refuse(http::Context& c, std::string_view message, LoginResult result) {
  logins.Add(result);
  Fail(c, message);
}

}  // namespace

void Login(http::Context& c) {
  LoginInput input;
  if (!http::Bind(c, input).ok()) return Refuse(c, "Invalid format", LoginResult::kError);

  auto& attempts = helpers::LoginAttempts();
  if (const auto verdict = attempts.Check(input.Username, c.client_ip()); !verdict.allowed()) {
    return TooManyFailures(c, verdict);
  }
  auto& model = model::Model();
  auto user = model.GetUserByEmailOrUsername(c.ctx(), input.Username);
  if (!user.ok()) {
    // An unknown name counts as a failure, so the throttle does not tell names apart; a
    // database that could not be asked proves nothing about the caller.
    if (user.error().IsNotFound()) attempts.Failed(input.Username, c.client_ip());
    return Refuse(c, user.error().message,
                  user.error().IsNotFound() ? LoginResult::kUnknownUser : LoginResult::kError);
  }
  if (auto checked = secret::VerifyPassword(user->User_Pass, input.Password); !checked.ok()) {
    attempts.Failed(input.Username, c.client_ip());
    return Refuse(
        c, checked.error().message,
        secret::IsMismatch(checked.error()) ? LoginResult::kWrongPassword : LoginResult::kError);
  }
  attempts.Succeeded(input.Username, c.client_ip());
  auto session = model.CreateAuth(c.ctx(), user->User_Id);
  if (!session.ok()) return Refuse(c, session.error().message, LoginResult::kError);
  helpers::AuthDetails details;
  details.AuthUuid = session->AuthUUID;
  details.UserId = session->UserID;
  auto token = helpers::Authorize().SignIn(details);
  if (!token.ok()) return Refuse(c, "Please try to login later", LoginResult::kError);
  logins.Add(LoginResult::kOk);

  const repositories::user::DataResponseUser data{.AccessToken = std::move(*token),
                                                  .TokenType = "Bearer",
                                                  .ExpiresIn = session->ExpiresIn,
                                                  .User = std::move(*user)};
  responses::SuccesResponses(c, 200, "Success", "Login Success", false, utils::Pagination, data);
}

void LogOut(http::Context& c) {
  // Any failure answers 401, a database that could not be asked included.
  auto session = CallerSession(c);
  if (!session.ok() || !model::Model().DeleteAuth(c.ctx(), *session).ok()) {
    responses::ErrorResponses(c, 401, "Error", "You are not authorized to access this resource.",
                              false, utils::Pagination, nullptr);
    return;
  }
  responses::SuccesResponses(c, 200, "Success", "Logout Success", false, utils::Pagination,
                             nullptr);
}

}  // namespace controller::auths
