#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/time.h"

namespace json {
class Writer;
}

namespace repositories::user {

// The user as login reads it: no level name, user_votes never selected.
struct GetUser {
  std::uint64_t User_Id = 0;
  std::int64_t Level_Id = 0;
  std::string User_Nama;
  std::string User_Email;
  std::string User_Pass;  // never written to JSON
  std::int64_t User_Votes = 0;
  std::string Photo;
  std::optional<common::Time> Time_Vote;
  std::int64_t Id_Tmp_Email = 0;
  std::string Last_Ip;

  void WriteJson(json::Writer& w) const;
};

// The data of a successful login.
struct DataResponseUser {
  std::string AccessToken;
  std::string TokenType;
  std::int64_t ExpiresIn = 0;
  GetUser User;

  void WriteJson(json::Writer& w) const;
};

}  // namespace repositories::user
