#include "controller/auths/auths.h"

#include "controller/answers.h"
#include "helpers/sign_in.h"
#include "helpers/tokens.h"
#include "http/bind.h"
#include "metrics/metrics.h"
#include "model/model.h"
#include "repositories/user/get_user.h"
#include "secret/password.h"

namespace controller::auths {

namespace {

using metrics::LoginResult;

void Refuse(http::Context& c, std::string_view message, LoginResult result) {
  metrics::CountLogin(result);
  Fail(c, message);
}

}  // namespace

void Login(http::Context& c) {
  LoginInput input;
  if (!http::Bind(c, input).ok()) return Refuse(c, "Invalid format", LoginResult::kError);

  auto& model = model::Model();
  auto user = model.GetUserByEmailOrUsername(c.ctx(), input.Username);
  if (!user.ok()) {
    return Refuse(c, user.error().message,
                  user.error().IsNotFound() ? LoginResult::kUnknownUser : LoginResult::kError);
  }
  if (auto checked = secret::VerifyPassword(user->User_Pass, input.Password); !checked.ok()) {
    return Refuse(
        c, checked.error().message,
        secret::IsMismatch(checked.error()) ? LoginResult::kWrongPassword : LoginResult::kError);
  }
  auto session = model.CreateAuth(c.ctx(), user->User_Id);
  if (!session.ok()) return Refuse(c, session.error().message, LoginResult::kError);
  helpers::AuthDetails details;
  details.AuthUuid = session->AuthUUID;
  details.UserId = session->UserID;
  auto token = helpers::Authorize().SignIn(details);
  if (!token.ok()) return Refuse(c, "Please try to login later", LoginResult::kError);
  metrics::CountLogin(LoginResult::kOk);

  const repositories::user::DataResponseUser data{.AccessToken = std::move(*token),
                                                  .TokenType = "Bearer",
                                                  .ExpiresIn = session->ExpiresIn,
                                                  .User = std::move(*user)};
  responses::SuccesResponses(c, 200, "Success", "Login Success", false, utils::Pagination, data);
}

void LogOut(http::Context& c) {
  auto session = helpers::ExtractTokenAuth(c.request());
  if (!session.ok() || !model::Model().DeleteAuth(c.ctx(), *session).ok()) {
    responses::ErrorResponses(c, 401, "Error", "You are not authorized to access this resource.",
                              false, utils::Pagination, nullptr);
    return;
  }
  responses::SuccesResponses(c, 200, "Success", "Logout Success", false, utils::Pagination,
                             nullptr);
}

}  // namespace controller::auths
