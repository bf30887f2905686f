#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace model {

// Request body of user creation and update.
struct InputUser {
  std::int64_t Level_Id = 0;
  std::string User_Nama;
  std::string User_Email;
  std::string User_Pass;
  std::int64_t User_Votes = 0;
  std::string Photo;
  std::string Time_Vote;  // "2006-01-02 15:04:05" read as UTC
  std::int64_t Id_Tmp_Email = 0;
  std::string Last_Ip;

  template <class Binder>
  void Bind(Binder& b) {
    b("level_id", Level_Id);
    b("user_nama", User_Nama);
    b("user_email", User_Email);
    b("user_pass", User_Pass);
    b("user_votes", User_Votes);
    b("photo", Photo);
    b("time_vote", Time_Vote);
    b("id_tmp_email", Id_Tmp_Email);
    b("last_ip", Last_Ip);
  }
};

// Request body of equipment update.
struct InputAlat {
  std::int64_t Comp_Id = 0;
  std::optional<std::int64_t> Outlet_Id;
  std::string Nama;
  std::string Ket;
  double Harga = 0;
  std::int64_t Stok = 0;
  std::int64_t Created_By = 0;

  template <class Binder>
  void Bind(Binder& b) {
    b("comp_id", Comp_Id);
    b("outlet_id", Outlet_Id);
    b("nama", Nama);
    b("ket", Ket);
    b("harga", Harga);
    b("stok", Stok);
    b("created_by", Created_By);
  }
};

}  // namespace model
