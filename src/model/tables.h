/*
 * Plain structs that carry database rows between the queries and the JSON answers. Their numbers
 * start at zero, so a freshly made record holds zeros, empty text and empty optionals rather than
 * indeterminate values. TableName, where a type has one, can be used at compile time without a
 * record. Since the fields follow the column order, a new column belongs at its place both here
 * and in the matching WriteJson.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/time.h"

namespace json {
// A declaration is enough because WriteJson takes the writer by reference; the full type is needed
// only where the bodies are.
class Writer;
}

// Records of table rows. Fields are the table's columns in order; WriteJson writes the
// record's JSON keys in the same order.
namespace model {

// In PostgreSQL user is a reserved word: unquoted it means the current role, so a query there must
// quote the table name.
inline constexpr std::string_view UserTable = "user";

struct TmpEmailTables {
  // CreateTmpEmailTx ignores a value set here and fills in the id that the insert returns.
  std::int64_t Te_Id = 0;
  std::string Te_NamaDepan;
  std::string Te_NamaBelakang;
  // Not assumed to be unique: GetTmpEmailByEmail takes the row with the lowest te_id, while
  // UpdateTmpEmailFlagTx updates every row with the address.
  std::string Te_Email;
  std::string Te_Pass;
  std::int64_t Te_Flag = 0;
  // An empty time goes into the insert through db::OrNull.
  std::optional<common::Time> Te_Update;
  std::optional<common::Time> Jam;
  std::string Ip;

  static constexpr std::string_view TableName() { return "tmp_email"; }
  void WriteJson(json::Writer& w) const;
};

struct UserTables {
  std::uint64_t User_Id = 0;
  std::int64_t Level_Id = 0;
  std::string User_Nama;
  std::string User_Email;
  std::string User_Pass;  // bcrypt hash; never written to JSON
  std::int64_t User_Votes = 0;
  std::string Photo;
  std::optional<common::Time> Time_Vote;
  std::int64_t Id_Tmp_Email = 0;
  std::string Last_Ip;

  static constexpr std::string_view TableName() { return UserTable; }
  void WriteJson(json::Writer& w) const;
};

// A user with the name of its level, as the user list and detail show it.
struct UsersComp {
  std::uint64_t User_Id = 0;
  std::int64_t Level_Id = 0;
  // Not a column of UserTables, so a query for this record has to supply it from elsewhere; the
  // type therefore has no TableName.
  std::string Level_Name;
  std::string User_Nama;
  std::string User_Email;
  std::string User_Pass;  // never selected, never written
  std::int64_t User_Votes = 0;
  std::string Photo;
  std::optional<common::Time> Time_Vote;
  std::int64_t Id_Tmp_Email = 0;
  std::string Last_Ip;

  void WriteJson(json::Writer& w) const;
};

struct DataAkunTables {
  std::int64_t Da_Id = 0;
  std::string Da_Nama;
  // UpdateTmpEmailFlagTx may count the rows with this address and reports a repeated vote when
  // there is more than one.
  std::string Da_Email;
  std::string Da_UserLogin;
  std::string Da_UserPass;
  std::int64_t Da_Flag = 0;
  std::int64_t Da_UpdateBy = 0;
  std::string Da_VoteFor;
  std::string Da_Type;
  std::optional<common::Time> Da_Created;
  std::string Status;

  static constexpr std::string_view TableName() { return "data_akun"; }
  void WriteJson(json::Writer& w) const;
};

struct VoteArtistTables {
  std::int64_t Va_Id = 0;
  std::string Va_Nama;
  // Both targets are text while Va_NowVote is a number, so comparing them needs a conversion
  // first.
  std::string Va_Target;
  std::string Va_Target_Mix;
  std::int64_t Va_NowVote = 0;
  std::int64_t VaLastPos = 0;
  std::int64_t VaSelisih = 0;

  static constexpr std::string_view TableName() { return "vote_artist"; }
  void WriteJson(json::Writer& w) const;
};

struct LogVoteTables {
  std::int64_t Lv_Id = 0;
  std::string Lv_Email;
  std::int64_t Lv_UserId = 0;
  std::optional<common::Time> Lv_DateReq;
  std::optional<common::Time> Lv_DateSend;
  std::int64_t Lv_RangeDay = 0;
  std::int64_t Lv_RangeHours = 0;
  std::int64_t Lv_RangeMinute = 0;
  std::int64_t Lv_RangeSecond = 0;

  static constexpr std::string_view TableName() { return "log_vote"; }
  void WriteJson(json::Writer& w) const;
};

// The session row as the migration declares it.
struct AuthTables {
  std::uint64_t ID = 0;
  std::uint64_t UserID = 0;
  std::string AuthUUID;
  std::int64_t ExpiresIn = 0;

  static constexpr std::string_view TableName() { return "login_auths"; }
  void WriteJson(json::Writer& w) const;
};

// The session row as the running service reads and writes it.
struct Auth {
  // Signed, unlike AuthTables::ID for the same table, so it holds ids up to 2^63 - 1 only.
  std::int64_t Id = 0;
  std::uint64_t UserID = 0;
  std::string AuthUUID;
  std::int64_t ExpiresIn = 0;

  static constexpr std::string_view TableName() { return "login_auths"; }
  void WriteJson(json::Writer& w) const;
};

struct CompanyAssignTables {
  std::int64_t Id = 0;
  std::int64_t Comp_Id = 0;
  std::uint64_t User_Id = 0;
  // Optional, so that a row without an outlet stays distinct from outlet 0; Shift_Id works
  // likewise.
  std::optional<std::int64_t> Outlet_Id;
  std::optional<std::int64_t> Shift_Id;
  std::int64_t Role_Id = 0;
  std::optional<common::Time> Created_At;
  std::optional<common::Time> Updated_At;
  std::optional<common::Time> Deleted_At;

  static constexpr std::string_view TableName() { return "company_user"; }
  void WriteJson(json::Writer& w) const;
};

struct AlatTables {
  std::int64_t Id = 0;
  std::int64_t Comp_Id = 0;
  std::optional<std::int64_t> Outlet_Id;
  std::string Nama;
  std::string Ket;
  double Harga = 0;
  std::int64_t Stok = 0;
  std::int64_t Created_By = 0;
  std::optional<common::Time> Created_At;
  std::optional<common::Time> Updated_At;

  static constexpr std::string_view TableName() { return "m_alat"; }
  void WriteJson(json::Writer& w) const;
};

}  // namespace model
