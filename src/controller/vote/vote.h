#pragma once

#include <cstdint>
#include <string>

#include "http/context.h"

namespace controller::vote {

// A vote that a client reports as cast through a pool account.
struct InputSubmitVote {
  std::string User_Nama;
  std::string User_Pass;
  std::string Name;
  std::string Email;
  std::string Password;
  std::string Dj1, Dj2, Dj3, Dj4, Dj5;
  std::string Status;
  std::int64_t Account_Type = 0;

  template <class Binder>
  void Bind(Binder& b) {
    b("user_nama", User_Nama);
    b("user_pass", User_Pass);
    b("name", Name);
    b("email", Email);
    b("password", Password);
    b("dj1", Dj1);
    b("dj2", Dj2);
    b("dj3", Dj3);
    b("dj4", Dj4);
    b("dj5", Dj5);
    b("status", Status);
    b("account_type", Account_Type);
  }
};

// An account to add to the pool.
struct InputStoreVote {
  std::string User_Nama;
  std::string User_Pass;
  std::string Account_Type;
  std::string Req;

  template <class Binder>
  void Bind(Binder& b) {
    b("user_nama", User_Nama);
    b("user_pass", User_Pass);
    b("account_type", Account_Type);
    b("req", Req);
  }
};

// The name stored for an account type.
std::string AccountTypeName(std::int64_t account_type);

void SubmitVote(http::Context& c);
void StoreVote(http::Context& c);
void GetAccounts(http::Context& c);

}  // namespace controller::vote
