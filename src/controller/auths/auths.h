#pragma once

#include <string>

#include "http/context.h"

namespace controller::auths {

struct LoginInput {
  std::string Username;  // an e-mail address, a user name or a phone number
  std::string Password;

  template <class Binder>
  void Bind(Binder& b) {
    b("username", Username);
    b("password", Password);
  }
};

void Login(http::Context& c);
void LogOut(http::Context& c);

}  // namespace controller::auths
