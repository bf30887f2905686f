// The account pool: intake, lookup and the used-by-a-vote flag.
#include "model/model.h"
#include "model/vote_step_error.h"

namespace model {

namespace {

constexpr std::string_view kSelectPoolAccount =
    "SELECT te_id, te_namadepan, te_namabelakang, te_email, te_pass, te_flag, te_update, jam, ip "
    "FROM tmp_email WHERE te_email = ? ORDER BY te_id ASC LIMIT 1";

TmpEmailTables ReadPoolAccount(const db::Row& row) {
  TmpEmailTables t;
  t.Te_Id = row.IntOr0(0);
  t.Te_NamaDepan = row.TextOrEmpty(1);
  t.Te_NamaBelakang = row.TextOrEmpty(2);
  t.Te_Email = row.TextOrEmpty(3);
  t.Te_Pass = row.TextOrEmpty(4);
  t.Te_Flag = row.IntOr0(5);
  t.Te_Update = row.OptTime(6);
  t.Jam = row.OptTime(7);
  t.Ip = row.TextOrEmpty(8);
  return t;
}

}  // namespace

Result<TmpEmailTables> Server::GetTmpEmailByEmail(const RequestContext& ctx,
                                                  std::string_view email) {
  auto handle = Handle();
  if (!handle.ok()) return handle.error();
  auto row = (*handle)->QueryRow(ctx, kSelectPoolAccount, {db::Text(email)});
  if (!row.ok()) return row.error();
  return ReadPoolAccount(*row);
}

Result<TmpEmailTables> Server::GetTmpEmailForVote(const RequestContext& ctx,
                                                  std::string_view email) {
  return GetTmpEmailByEmail(ctx, email);
}

Result<TmpEmailTables> Server::CreateTmpEmailTx(const RequestContext& ctx, db::Tx& tx,
                                                TmpEmailTables row) {
  auto id = tx.Insert(ctx,
                      "INSERT INTO tmp_email (te_namadepan, te_namabelakang, te_email, te_pass, "
                      "te_flag, te_update, jam, ip) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                      {row.Te_NamaDepan, row.Te_NamaBelakang, row.Te_Email, row.Te_Pass,
                       row.Te_Flag, db::OrNull(row.Te_Update), db::OrNull(row.Jam), row.Ip},
                      "te_id");
  if (!id.ok()) return id.error();
  row.Te_Id = *id;
  return row;
}

Status Server::UpdateTmpEmailFlagTx(const RequestContext& ctx, db::Tx& tx, std::string_view email,
                                    std::int64_t flag) {
  constexpr std::string_view kUpdate = "UPDATE tmp_email SET te_flag = ? WHERE te_email = ?";
  // On PostgreSQL the update travels with the transaction's next statement.
  if (tx.dialect() == db::Dialect::kPostgres) {
    return tx.ExecLater(ctx, kUpdate, {flag, db::Text(email)}, "");
  }
  auto updated = tx.Exec(ctx, kUpdate, {flag, db::Text(email)});
  if (!updated.ok()) return updated.error();
  // An empty address may vote any number of times: the duplicate check skips it too.
  if (updated->affected_rows > 0 || email.empty()) return common::Ok();
  // MariaDB counts changed rows only, and a row left as it was (flagged with no vote
  // stored) is no part of what a Galera cluster certifies: a vote that another node's vote
  // for this address overtook after this one's check would then commit beside it. The
  // vote's row tells.
  auto voted =
      tx.QueryRow(ctx, "SELECT COUNT(*) FROM data_akun WHERE da_email = ?", {db::Text(email)});
  if (!voted.ok()) return voted.error();
  if (voted->IntOr0(0) > 1) return AlreadyVoted(email);
  return common::Ok();
}

}  // namespace model
