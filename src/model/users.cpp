// Service users: the list and detail with level names, creation, the avatar address,
// field-by-field update and deletion.
#include <string>

#include "model/lone_write.h"
#include "model/model.h"
#include "model/paging_parse.h"
#include "model/time_vote.h"
#include "model/users_criteria.h"
#include "secret/password.h"

namespace model {

namespace {

// The order is a contract with ReadUsersComp, which reads by position: level_name sits at 2,
// pushing the name and email to 3 and 4. The password is not selected, so the views built from
// this list cannot carry it. Names are qualified because level_id exists in both joined tables.
constexpr std::string_view kCompColumns =
    "\"user\".user_id, \"user\".level_id, level.level_name, \"user\".user_nama, "
    "\"user\".user_email, \"user\".user_votes, \"user\".photo, \"user\".time_vote, "
    "\"user\".id_tmp_email, \"user\".last_ip";
// The left join keeps users whose level_id matches no level; an inner join would drop them from
// the list, the count and the detail.
constexpr std::string_view kCompFrom =
    " FROM \"user\" LEFT JOIN level ON \"user\".level_id = level.level_id";

// Read by position in ReadUser. Without level_name, the name, email and password take 2 to 4, and
// positions 5 to 9 match kCompColumns, which ReadUserColumns relies on. A column added to one list
// before position 9 must be added to the other as well.
constexpr std::string_view kUserColumns =
    "user_id, level_id, user_nama, user_email, user_pass, user_votes, photo, time_vote, "
    "id_tmp_email, last_ip";

constexpr std::string_view kReadFailed = "Gagal mengambil data";
constexpr std::string_view kNotFound = "Data tidak ditemukan";
constexpr std::string_view kUpdateFailed = "Data gagal diupdate";

// The columns both reads of a user share, the id first and columns 5 to 9 after the three
// that differ (the level's name or the password, placed by each read).
template <class User>
Result<User> ReadUserColumns(const db::Row& row) {
  // Only the id can fail the read; the other columns go through accessors that yield a plain
  // value.
  auto id = row.Uint(0);
  if (!id.ok()) return id.error();
  User u;
  u.User_Id = *id;
  u.Level_Id = row.IntOr0(1);
  u.User_Votes = row.IntOr0(5);
  u.Photo = row.TextOrEmpty(6);
  u.Time_Vote = row.OptTime(7);
  u.Id_Tmp_Email = row.IntOr0(8);
  u.Last_Ip = row.TextOrEmpty(9);
  return u;
}

// Expects a row selected with kCompColumns.
Result<UsersComp> ReadUsersComp(const db::Row& row) {
  auto u = ReadUserColumns<UsersComp>(row);
  if (!u.ok()) return u;
  u->Level_Name = row.TextOrEmpty(2);
  u->User_Nama = row.TextOrEmpty(3);
  u->User_Email = row.TextOrEmpty(4);
  return u;
}

// Expects a row selected with kUserColumns; the stored password comes along in User_Pass.
Result<UserTables> ReadUser(const db::Row& row) {
  auto u = ReadUserColumns<UserTables>(row);
  if (!u.ok()) return u;
  u->User_Nama = row.TextOrEmpty(2);
  u->User_Email = row.TextOrEmpty(3);
  u->User_Pass = row.TextOrEmpty(4);
  return u;
}

// The user's row inside the transaction, locked until it ends; `failed` replaces the
// database's text, `missing` the not-found error.
Result<UserTables> LockUser(const RequestContext& ctx, db::Tx& tx, std::uint64_t id,
                            std::string_view missing, std::string_view failed) {
  // Callers return this row patched with what they wrote instead of reading it again. The lock
  // makes that correct, as no other transaction can change the remaining columns in between.
  auto row = tx.QueryRow(ctx,
                         "SELECT " + std::string(kUserColumns) +
                             " FROM \"user\" WHERE user_id = ? ORDER BY user_id LIMIT 1 FOR UPDATE",
                         {id});
  if (!row.ok()) {
    return common::Reworded(std::string(row.error().IsNotFound() ? missing : failed), row.error());
  }
  auto user = ReadUser(*row);
  if (!user.ok()) return Error{std::string(failed)};
  return user;
}

}  // namespace

// The filter is interpreted once, and its conditions serve both the count and the select. So
// `total` is the number of matches and `count` the rows returned: with 45 matches and a last page
// of 5, they are 45 and 5. A Page of 0 or less turns paging off and returns every match.
Result<ListPage<UsersComp>> Server::GetUsersListComp(const RequestContext& ctx,
                                                     Pagination& pagination,
                                                     std::string_view filter) {
  auto handle = Handle();
  if (!handle.ok()) return handle.error();
  const UsersListFilter f = InterpretUsersCriteria(filter);

  auto counted =
      (*handle)->QueryRow(ctx, "SELECT COUNT(*)" + std::string(kCompFrom) + f.where, f.params);
  if (!counted.ok()) return Error{std::string(kReadFailed)};
  auto total = counted->Int(0);
  if (!total.ok()) return Error{std::string(kReadFailed)};

  ListPage<UsersComp> page;
  page.total = *total;
  // `order_by` is not empty even without criteria, since it starts as user_id desc, so the clause
  // is complete.
  std::string sql = "SELECT " + std::string(kCompColumns) + std::string(kCompFrom) + f.where +
                    " ORDER BY " + f.order_by;
  // Copied because the paging values are appended: the LIMIT and OFFSET markers stand last in the
  // text, so their values must follow the filter's, limit first.
  std::vector<db::Value> params = f.params;
  if (pagination.Page > 0) {
    const auto offset = PageOffset(pagination.Page, pagination.Limit);
    // The total is already set, so the caller still learns how many users match.
    if (!offset) return page;  // no row can lie that far
    sql += " LIMIT ? OFFSET ?";
    params.emplace_back(pagination.Limit);
    params.emplace_back(*offset);
  }
  auto rows = (*handle)->Query(ctx, sql, params);
  if (!rows.ok()) return Error{std::string(kReadFailed)};
  for (const auto& row : rows->rows) {
    auto user = ReadUsersComp(row);
    // One unreadable row fails the whole list rather than silently shortening the page.
    if (!user.ok()) return Error{std::string(kReadFailed)};
    page.rows.push_back(std::move(*user));
  }
  page.count = static_cast<std::int64_t>(page.rows.size());
  return page;
}

Result<UsersComp> Server::GetUserCompById(const RequestContext& ctx, std::uint64_t id) {
  auto handle = Handle();
  if (!handle.ok()) return handle.error();
  auto row = (*handle)->QueryRow(ctx,
                                 "SELECT " + std::string(kCompColumns) + std::string(kCompFrom) +
                                     " WHERE \"user\".user_id = ? LIMIT 1",
                                 {id});
  // A missing user and a failed query get different texts; the database's own message is left out
  // of both.
  if (!row.ok()) return Error{std::string(row.error().IsNotFound() ? kNotFound : kReadFailed)};
  auto user = ReadUsersComp(*row);
  if (!user.ok()) return Error{std::string(kReadFailed)};
  return user;
}

// Inserts the user and returns the same record with its new id. User_Pass is stored as given, so
// it has to arrive hashed, whereas UpdateUserById does the hashing itself. When Time_Vote is
// unset, it stays unset in the returned record although the row gets the column's default.
Result<UserTables> Server::CreateUsersTx(const RequestContext& ctx, db::Tx& tx, UserTables user) {
  // An empty email skips the duplicate check, so several users without one do not collide here.
  if (!user.User_Email.empty()) {
    auto count =
        tx.QueryRow(ctx, "SELECT COUNT(*) FROM \"user\" WHERE user_email = ?", {user.User_Email});
    if (!count.ok())
      return common::Reworded("gagal mengecek email: " + count.error().message, count.error());
    auto n = count->Int(0);
    if (!n.ok()) return Error{"gagal mengecek email: " + n.error().message};
    if (*n > 0) return Error{"email sudah terdaftar"};
  }
  // `columns`, `marks` and `params` must grow in step, as the nth marker takes the nth value: 9 of
  // each with a vote time, 8 without.
  std::string columns = "level_id, user_nama, user_email, user_pass, user_votes, photo";
  std::string marks = "?, ?, ?, ?, ?, ?";
  std::vector<db::Value> params{user.Level_Id,  user.User_Nama,  user.User_Email,
                                user.User_Pass, user.User_Votes, user.Photo};
  // Without a time the column's default (the current timestamp) applies.
  if (user.Time_Vote) {
    columns += ", time_vote";
    marks += ", ?";
    params.emplace_back(*user.Time_Vote);
  }
  columns += ", id_tmp_email, last_ip";
  marks += ", ?, ?";
  params.emplace_back(user.Id_Tmp_Email);
  params.emplace_back(user.Last_Ip);
  auto id = tx.Insert(ctx, "INSERT INTO \"user\" (" + columns + ") VALUES (" + marks + ")", params,
                      "user_id");
  if (!id.ok())
    return common::Reworded("gagal membuat pengguna: " + id.error().message, id.error());
  user.User_Id = static_cast<std::uint64_t>(*id);
  return user;
}

// Writes the photo even when it is empty, which clears it, while UpdateUserById takes an empty
// photo as unchanged. A missing user gets the same text as a failed read, because both texts
// passed to LockUser are equal.
Result<UserTables> Server::UpdateUserImage(const RequestContext& ctx, db::Tx& tx, std::uint64_t id,
                                           std::string_view photo) {
  auto user = LockUser(ctx, tx, id, kReadFailed, kReadFailed);
  if (!user.ok()) return user.error();
  auto updated =
      tx.Exec(ctx, "UPDATE \"user\" SET photo = ? WHERE user_id = ?", {db::Text(photo), id});
  if (!updated.ok()) return common::Reworded(std::string(kUpdateFailed), updated.error());
  user->Photo = std::string(photo);
  return user;
}

// Apart from the name, an empty or zero input field means unchanged, so this call cannot reset
// votes to 0 or blank an email. Each branch changes both the statement and the locked copy, which
// keeps the returned user equal to the row. A name, a photo and level 2 give "user_nama = ?, photo
// = ?, level_id = ?", with the values in that order and the id last.
Result<UserTables> Server::UpdateUserById(const RequestContext& ctx, db::Tx& tx,
                                          const InputUser& input, std::uint64_t id) {
  auto user = LockUser(ctx, tx, id, kNotFound, kReadFailed);
  if (!user.ok()) return user.error();

  std::string sets;
  std::vector<db::Value> params;
  // Adds one marker and one value per call, keeping both aligned. `column` is spliced into the SQL
  // as it is, so pass literals, not request text.
  auto set = [&](std::string_view column, db::Value value) {
    sets += sets.empty() ? "" : ", ";
    sets += column;
    sets += " = ?";
    params.push_back(std::move(value));
  };
  if (!input.User_Email.empty()) {
    set("user_email", input.User_Email);
    user->User_Email = input.User_Email;
  }
  if (!input.User_Pass.empty()) {
    // Hashing comes before any write, so a failure here leaves the row as it was.
    auto hash = secret::HashPassword(input.User_Pass);
    if (!hash.ok()) return hash.error();
    set("user_pass", *hash);
    // Moved from last, since the statement's value is taken from the hash first.
    user->User_Pass = std::move(*hash);
  }
  // The name is always written, so that an update without one clears it.
  set("user_nama", input.User_Nama);
  user->User_Nama = input.User_Nama;
  if (!input.Photo.empty()) {
    set("photo", input.Photo);
    user->Photo = input.Photo;
  }
  if (input.User_Votes != 0) {
    set("user_votes", input.User_Votes);
    user->User_Votes = input.User_Votes;
  }
  if (!input.Time_Vote.empty()) {
    auto when = ParseTimeVote(input.Time_Vote);
    // An unreadable time rejects the whole update before the statement runs, including the fields
    // already gathered.
    if (!when.ok()) return Error{std::string(kReadFailed)};
    set("time_vote", *when);
    user->Time_Vote = *when;
  }
  if (input.Level_Id != 0) {
    set("level_id", input.Level_Id);
    user->Level_Id = input.Level_Id;
  }
  if (input.Id_Tmp_Email != 0) {
    set("id_tmp_email", input.Id_Tmp_Email);
    user->Id_Tmp_Email = input.Id_Tmp_Email;
  }
  if (!input.Last_Ip.empty()) {
    set("last_ip", input.Last_Ip);
    user->Last_Ip = input.Last_Ip;
  }
  // The id belongs to the WHERE marker, the last in the text, so it goes in after all the SET
  // values.
  params.emplace_back(id);
  // `sets` holds at least user_nama, so the SET clause is valid even for an otherwise empty input.
  auto updated = tx.Exec(ctx, "UPDATE \"user\" SET " + sets + " WHERE user_id = ?", params);
  if (!updated.ok()) return common::Reworded(std::string(kUpdateFailed), updated.error());
  return user;
}

// Success means the statement ran: the affected row count is not examined, so deleting an id that
// does not exist also returns Ok.
Status Server::DeleteUserById(const RequestContext& ctx, std::uint64_t id) {
  auto handle = Handle();
  if (!handle.ok()) return handle.error();
  auto deleted = LoneWrite<db::ExecResult>(
      ctx, [&] { return (*handle)->Exec(ctx, "DELETE FROM \"user\" WHERE user_id = ?", {id}); });
  if (!deleted.ok()) return Error{"Data gagal dihapus"};
  return common::Ok();
}

}  // namespace model
