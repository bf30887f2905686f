/*
 * Holds the table declarations as plain data, which the statement builders turn into SQL for
 * either dialect. Small helpers name the usual kinds of column, Declare puts them together in
 * migration order, and Tables hands out the one shared list.
 */
#include "migration/schema.h"

#include "model/tables.h"

namespace migration {
namespace {

using T = ColumnType;

// The helpers fill Column by position: name, type, key, not_null, default_now, unique. A field
// added or moved in the struct would shift these values. Key sets both key and not_null.
Column Key(std::string_view name, ColumnType type = T::kInt) { return {name, type, true, true}; }
Column Col(std::string_view name, ColumnType type) { return {name, type}; }
// Fills in the time when an insert leaves the column out, but still allows NULL.
Column Now(std::string_view name) { return {name, T::kDateTime, false, false, true}; }
Column NotNull(std::string_view name, ColumnType type) { return {name, type, false, true}; }
Column Unique(std::string_view name, ColumnType type) {
  return {name, type, false, false, false, true};
}

// Names are string views, so TableName() must return text that outlives the list. In an index, the
// third value is the MySQL prefix and the fourth asks for upper(): "0, true" on va_nama gives an
// index on PostgreSQL and none on MySQL. The user_id of the company table is kUint like the key it
// refers to, because MySQL refuses a foreign key between signed and unsigned columns.
std::vector<Table> Declare() {
  using model::AlatTables, model::AuthTables, model::CompanyAssignTables, model::DataAkunTables,
      model::LogVoteTables, model::TmpEmailTables, model::UserTables, model::VoteArtistTables;
  return {
      {TmpEmailTables::TableName(),
       {Key("te_id"), Col("te_namadepan", T::kText), Col("te_namabelakang", T::kText),
        Col("te_email", T::kText), Col("te_pass", T::kText), Col("te_flag", T::kInt),
        Now("te_update"), Now("jam"), Col("ip", T::kText)},
       {{"idx_tmp_email_te_email", "te_email", 191}}},
      {UserTables::TableName(),
       {Key("user_id", T::kUint), Col("level_id", T::kInt), Col("user_nama", T::kShortText),
        Unique("user_email", T::kShortText), Col("user_pass", T::kShortText),
        Col("user_votes", T::kInt), Col("photo", T::kShortText), Now("time_vote"),
        Col("id_tmp_email", T::kInt), Col("last_ip", T::kShortText)}},
      {DataAkunTables::TableName(),
       {Key("da_id"), Col("da_nama", T::kText), Col("da_email", T::kText),
        Col("da_userlogin", T::kText), Col("da_userpass", T::kText), Col("da_flag", T::kInt),
        Col("da_updateby", T::kInt), Col("da_vote_for", T::kText), Col("da_type", T::kText),
        Col("da_created", T::kDateTime), Col("status", T::kText)},
       {{"idx_data_akun_da_email", "da_email", 191}}},
      {VoteArtistTables::TableName(),
       {Key("va_id"), Col("va_nama", T::kText), Col("va_target", T::kText),
        Col("va_target_mix", T::kText), Col("va_nowvote", T::kInt), Col("va_lastpos", T::kInt),
        Col("va_selisih", T::kInt)},
       {{"idx_vote_artist_upper_va_nama", "va_nama", 0, true}}},
      {LogVoteTables::TableName(),
       {Key("lv_id"), Col("lv_email", T::kText), Col("lv_userid", T::kInt),
        Col("lv_datereq", T::kDateTime), Col("lv_datesend", T::kDateTime),
        Col("lv_range_day", T::kInt), Col("lv_range_hours", T::kInt),
        Col("lv_range_minute", T::kInt), Col("lv_range_second", T::kInt)}},
      {AuthTables::TableName(),
       {Key("id", T::kUint), NotNull("user_id", T::kUint), NotNull("auth_uuid", T::kShortText),
        Col("expires_in", T::kInt)}},
      {CompanyAssignTables::TableName(),
       {Key("id"), Col("comp_id", T::kInt), Col("user_id", T::kUint), Col("outlet_id", T::kInt),
        Col("shift_id", T::kInt), Col("role_id", T::kInt), Now("created_at"), Now("updated_at"),
        Col("deleted_at", T::kDateTime)},
       {{"idx_company_user_deleted_at", "deleted_at"}},
       {{"fk_company_user_user", "user_id", UserTables::TableName(), "user_id"}}},
      {AlatTables::TableName(),
       {Key("id"), Col("comp_id", T::kInt), Col("outlet_id", T::kInt), Col("nama", T::kText),
        Col("ket", T::kText), Col("harga", T::kDouble), Col("stok", T::kInt),
        Col("created_by", T::kInt), Col("created_at", T::kDateTime),
        Col("updated_at", T::kDateTime)}},
  };
}

}  // namespace

// Built on the first call and kept until the program ends, so references into the list stay valid.
// C++ makes this first call build it once even with several threads.
const std::vector<Table>& Tables() {
  static const std::vector<Table> tables = Declare();
  return tables;
}

}  // namespace migration
