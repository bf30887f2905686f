/*
 * Turns table rows, dashboard lines and login answers into JSON objects. Each WriteJson opens an
 * object, writes its fields in a fixed order and closes it again, which keeps the writer balanced.
 * The keys are literals independent of the member names, so editing one changes what clients
 * receive. A new struct member stays out of the JSON until a line for it is added here.
 * DashboardVoteResp also bounds its own output size, and that bound has to follow its WriteJson.
 */
#include "model/tables.h"

#include "json/writer.h"
#include "model/dashboard.h"
#include "repositories/user/get_user.h"

namespace model {

using json::Field;

void TmpEmailTables::WriteJson(json::Writer& w) const {
  w.BeginObject();
  Field(w, "te_id", Te_Id);
  // The JSON key has one more underscore than the column, which the queries on tmp_email call
  // te_namadepan; the same holds for the next key.
  Field(w, "te_nama_depan", Te_NamaDepan);
  Field(w, "te_nama_belakang", Te_NamaBelakang);
  Field(w, "te_email", Te_Email);
  Field(w, "te_pass", Te_Pass);
  Field(w, "te_flag", Te_Flag);
  Field(w, "te_update", Te_Update);
  Field(w, "jam", Jam);
  Field(w, "ip", Ip);
  w.EndObject();
}

// User_Pass is the one member left out, so the hash does not leave through this record.
void UserTables::WriteJson(json::Writer& w) const {
  w.BeginObject();
  Field(w, "user_id", User_Id);
  Field(w, "level_id", Level_Id);
  Field(w, "user_nama", User_Nama);
  Field(w, "user_email", User_Email);
  Field(w, "user_votes", User_Votes);
  Field(w, "photo", Photo);
  Field(w, "time_vote", Time_Vote);
  Field(w, "id_tmp_email", Id_Tmp_Email);
  Field(w, "last_ip", Last_Ip);
  w.EndObject();
}

// Writes the keys of UserTables in the same order, with level_name added after level_id. User_Pass
// is left out here too.
void UsersComp::WriteJson(json::Writer& w) const {
  w.BeginObject();
  Field(w, "user_id", User_Id);
  Field(w, "level_id", Level_Id);
  Field(w, "level_name", Level_Name);
  Field(w, "user_nama", User_Nama);
  Field(w, "user_email", User_Email);
  Field(w, "user_votes", User_Votes);
  Field(w, "photo", Photo);
  Field(w, "time_vote", Time_Vote);
  Field(w, "id_tmp_email", Id_Tmp_Email);
  Field(w, "last_ip", Last_Ip);
  w.EndObject();
}

void DataAkunTables::WriteJson(json::Writer& w) const {
  w.BeginObject();
  Field(w, "da_id", Da_Id);
  Field(w, "da_nama", Da_Nama);
  Field(w, "da_email", Da_Email);
  Field(w, "da_userlogin", Da_UserLogin);
  Field(w, "da_userpass", Da_UserPass);
  Field(w, "da_flag", Da_Flag);
  Field(w, "da_updateby", Da_UpdateBy);
  Field(w, "da_vote_for", Da_VoteFor);
  Field(w, "da_type", Da_Type);
  Field(w, "da_created", Da_Created);
  Field(w, "status", Status);
  w.EndObject();
}

void VoteArtistTables::WriteJson(json::Writer& w) const {
  w.BeginObject();
  Field(w, "va_id", Va_Id);
  Field(w, "va_nama", Va_Nama);
  Field(w, "va_target", Va_Target);
  Field(w, "va_target_mix", Va_Target_Mix);
  Field(w, "va_nowvote", Va_NowVote);
  // This member and the next lack the underscore of their neighbours, but their keys keep the
  // common va_ form.
  Field(w, "va_lastpos", VaLastPos);
  Field(w, "va_selisih", VaSelisih);
  w.EndObject();
}

void LogVoteTables::WriteJson(json::Writer& w) const {
  w.BeginObject();
  Field(w, "lv_id", Lv_Id);
  Field(w, "lv_email", Lv_Email);
  Field(w, "lv_userid", Lv_UserId);
  Field(w, "lv_datereq", Lv_DateReq);
  Field(w, "lv_datesend", Lv_DateSend);
  Field(w, "lv_range_day", Lv_RangeDay);
  Field(w, "lv_range_hours", Lv_RangeHours);
  Field(w, "lv_range_minute", Lv_RangeMinute);
  Field(w, "lv_range_second", Lv_RangeSecond);
  w.EndObject();
}

namespace {

// AuthTables and Auth differ only in the type of their key.
template <class Session, class Key>
void WriteSession(json::Writer& w, const Session& s, Key id) {
  // The key is passed in because the two session types spell that member differently, ID and Id.
  // Key also keeps its type, so an unsigned id is not forced through a signed one.
  w.BeginObject();
  Field(w, "id", id);
  Field(w, "user_id", s.UserID);
  Field(w, "auth_uuid", s.AuthUUID);
  Field(w, "expires_in", s.ExpiresIn);
  w.EndObject();
}

}  // namespace

// Both session types produce the same four keys, so a client cannot tell which one was written.
void AuthTables::WriteJson(json::Writer& w) const { WriteSession(w, *this, ID); }

void Auth::WriteJson(json::Writer& w) const { WriteSession(w, *this, Id); }

void CompanyAssignTables::WriteJson(json::Writer& w) const {
  w.BeginObject();
  Field(w, "id", Id);
  Field(w, "comp_id", Comp_Id);
  Field(w, "user_id", User_Id);
  Field(w, "outlet_id", Outlet_Id);
  Field(w, "shift_id", Shift_Id);
  Field(w, "role_id", Role_Id);
  Field(w, "created_at", Created_At);
  Field(w, "updated_at", Updated_At);
  Field(w, "deleted_at", Deleted_At);
  w.EndObject();
}

void AlatTables::WriteJson(json::Writer& w) const {
  w.BeginObject();
  Field(w, "id", Id);
  Field(w, "comp_id", Comp_Id);
  Field(w, "outlet_id", Outlet_Id);
  Field(w, "nama", Nama);
  Field(w, "ket", Ket);
  Field(w, "harga", Harga);
  Field(w, "stok", Stok);
  Field(w, "created_by", Created_By);
  Field(w, "created_at", Created_At);
  Field(w, "updated_at", Updated_At);
  w.EndObject();
}

// Keep this in step with JsonSize: a new key, number or text here needs its share in the bound
// there.
void DashboardVoteResp::WriteJson(json::Writer& w) const {
  w.BeginObject();
  Field(w, "va_id", VaID);
  Field(w, "artist", Artist);
  Field(w, "target", Target);
  Field(w, "target_mix", TargetMix);
  Field(w, "va_nowvote", NowVote);
  Field(w, "vote", Vote);
  Field(w, "vote_mix", VoteMix);
  Field(w, "vote_total", VoteTotal);
  Field(w, "progress", Progress);
  w.EndObject();
}

// Gives an upper bound, not the exact length, and needs no pass over the artist's name beyond
// taking its size.
std::size_t DashboardVoteResp::JsonSize() const {
  // The member names; each with its quotes, colon and comma (the last one's comma is the
  // closing brace); the opening brace; seven integers of up to 20 digits and a sign; the
  // progress in up to 26 characters (a sign, "0.", five zeros and 17 digits); the name quoted,
  // with every byte escaped in six characters at worst.
  constexpr std::size_t kNames =
      sizeof("va_idartisttargettarget_mixva_nowvotevotevote_mixvote_totalprogress") - 1;
  // The names take 67 bytes, sizeof's terminating zero being subtracted. The fixed part is 67 + 36
  // + 1 + 147 + 26 + 2 = 279, so a five-byte artist gives a bound of 309.
  return kNames + 9 * 4 + 1 + 7 * 21 + 26 + 2 + 6 * Artist.size();
}

}  // namespace model

namespace repositories::user {

// Writes the same nine keys in the same order as model::UserTables; change both if clients should
// keep seeing one shape of user.
void GetUser::WriteJson(json::Writer& w) const {
  w.BeginObject();
  Field(w, "user_id", User_Id);
  Field(w, "level_id", Level_Id);
  Field(w, "user_nama", User_Nama);
  Field(w, "user_email", User_Email);
  Field(w, "user_votes", User_Votes);
  Field(w, "photo", Photo);
  Field(w, "time_vote", Time_Vote);
  Field(w, "id_tmp_email", Id_Tmp_Email);
  Field(w, "last_ip", Last_Ip);
  w.EndObject();
}

void DataResponseUser::WriteJson(json::Writer& w) const {
  w.BeginObject();
  Field(w, "access_token", AccessToken);
  Field(w, "token_type", TokenType);
  Field(w, "expires_in", ExpiresIn);
  // Written before EndObject, so the user sits inside the answer beside the token fields.
  Field(w, "user", User);
  w.EndObject();
}

}  // namespace repositories::user
