// Login sessions and the login-time user lookup.
#include "model/auth.h"

#include <charconv>
#include <string>

#include "common/settings.h"
#include "common/uuid.h"
#include "helpers/strconv.h"
#include "model/lone_write.h"
#include "model/model.h"

namespace model {

namespace {

bool IsInt64(std::string_view s) {
  const bool negative = !s.empty() && s.front() == '-';
  if (!s.empty() && (s.front() == '+' || negative)) s.remove_prefix(1);
  if (s.empty()) return false;
  std::int64_t v = 0;
  // from_chars sees no sign here, so the one value only a negative number reaches is
  // checked by hand.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range) return negative && s == "9223372036854775808";
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::string PhoneIdentifier(std::string_view identifier) {
  if (identifier.empty() || !IsInt64(identifier)) return std::string(identifier);
  if (identifier.front() == '0') return "+62" + std::string(identifier.substr(1));
  if (identifier.size() >= 2 && identifier.substr(0, 2) == "62") {
    return "+62" + std::string(identifier.substr(2));
  }
  return std::string(identifier);
}

Result<repositories::user::GetUser> Server::GetUserByEmailOrUsername(const RequestContext& ctx,
                                                                     std::string_view identifier) {
  auto handle = Handle();
  if (!handle.ok()) return Error{"Gagal mengambil data"};
  const std::string id = PhoneIdentifier(identifier);
  auto row = (*handle)->QueryRow(
      ctx,
      "SELECT \"user\".user_id, \"user\".user_email, \"user\".user_nama, \"user\".user_pass, "
      "\"user\".photo, \"user\".level_id, level.level_name, \"user\".time_vote, "
      "\"user\".id_tmp_email, \"user\".last_ip FROM \"user\" "
      "LEFT JOIN level ON \"user\".level_id = level.level_id "
      "WHERE \"user\".user_email = ? OR \"user\".user_nama = ? "
      "ORDER BY \"user\".user_id LIMIT 1",
      {id, id});
  if (!row.ok()) {
    if (row.error().IsNotFound()) {
      return Error{"Data tidak ditemukan", common::ErrorKind::kNotFound};
    }
    return Error{"Gagal mengambil data"};
  }
  repositories::user::GetUser u;
  auto user_id = row->Uint(0);
  if (!user_id.ok()) return Error{"Gagal mengambil data"};
  u.User_Id = *user_id;
  u.User_Email = row->TextOrEmpty(1);
  u.User_Nama = row->TextOrEmpty(2);
  u.User_Pass = row->TextOrEmpty(3);
  u.Photo = row->TextOrEmpty(4);
  u.Level_Id = row->IntOr0(5);
  u.Time_Vote = row->OptTime(7);
  u.Id_Tmp_Email = row->IntOr0(8);
  u.Last_Ip = row->TextOrEmpty(9);
  return u;
}

Result<Auth> Server::CreateAuth(const RequestContext& ctx, std::uint64_t userId) {
  auto handle = Handle();
  if (!handle.ok()) return handle.error();
  db::DB& db = **handle;
  const auto ttl = helpers::Atoi(common::Jwttimetolive);
  const std::int64_t lifetime = ttl.ok() ? *ttl : 0;

  // A login replaces the user's sessions; failures here leave the old rows in place.
  auto existing = db.Query(ctx, "SELECT id FROM login_auths WHERE user_id = ?", {userId});
  if (existing.ok() && !existing->rows.empty()) {
    (void)LoneWrite<db::ExecResult>(
        ctx, [&] { return db.Exec(ctx, "DELETE FROM login_auths WHERE user_id = ?", {userId}); });
  }

  const auto now = common::NowInLoc();
  if (!now.ok()) return now.error();
  auto uuid = common::NewUUIDv4();
  if (!uuid.ok()) return uuid.error();
  Auth auth{.Id = 0, .UserID = userId, .AuthUUID = *uuid, .ExpiresIn = now->unix_sec + lifetime};
  auto id = LoneWrite<std::int64_t>(ctx, [&] {
    return db.Insert(ctx,
                     "INSERT INTO login_auths (user_id, auth_uuid, expires_in) VALUES (?, ?, ?)",
                     {auth.UserID, auth.AuthUUID, auth.ExpiresIn}, "id");
  });
  if (!id.ok()) return id.error();
  auth.Id = *id;
  return auth;
}

// One statement for the session row and its user, so that the check costs one round trip;
// the join drops a row whose user was deleted. No ordering: a session id is a fresh UUID.
Result<Auth> Server::FindAuth(const RequestContext& ctx, const helpers::AuthDetails& authD) {
  auto handle = Handle();
  if (!handle.ok()) return handle.error();
  auto row =
      (*handle)->QueryRow(ctx,
                          "SELECT login_auths.id, login_auths.expires_in FROM login_auths "
                          "JOIN \"user\" ON \"user\".user_id = login_auths.user_id "
                          "WHERE login_auths.user_id = ? AND login_auths.auth_uuid = ? LIMIT 1",
                          {authD.UserId, authD.AuthUuid});
  if (!row.ok()) return row.error();
  return Auth{.Id = row->IntOr0(0),
              .UserID = authD.UserId,
              .AuthUUID = authD.AuthUuid,
              .ExpiresIn = row->IntOr0(1)};
}

Status Server::DeleteAuth(const RequestContext& ctx, const Auth& session) {
  auto handle = Handle();
  if (!handle.ok()) return handle.error();
  db::DB& db = **handle;
  auto deleted = LoneWrite<db::ExecResult>(ctx, [&] {
    return db.Exec(ctx, "DELETE FROM login_auths WHERE user_id = ? AND auth_uuid = ? AND id = ?",
                   {session.UserID, session.AuthUUID, session.Id});
  });
  if (!deleted.ok()) return deleted.error();
  return common::Ok();
}

}  // namespace model
