// A vote's writes: the stored account row, the artist tally and the timing log.
#include <string>

#include "model/model.h"
#include "model/vote_timing.h"

namespace model {

namespace {

// The step's error: its text after `prefix`. A write held back by an earlier step
// (db::Tx::ExecLater) that failed here is that step's error, already worded.
Error StepError(std::string_view prefix, const common::Error& cause) {
  if (cause.IsEarlierStatement()) return cause;
  std::string text(prefix);
  text += cause.message;
  return common::Reworded(std::move(text), cause);
}

}  // namespace

Result<DataAkunTables> Server::CreateVoteTx(const RequestContext& ctx, db::Tx& tx,
                                            DataAkunTables row) {
  if (!row.Da_Email.empty()) {
    // Concurrent votes for one address queue on its pool rows, so the count below always
    // sees a vote that committed meanwhile; votes for other addresses are not held up.
    // The count runs once the lock is held; both travel in one round trip.
    auto checked = tx.QueryBatch(
        ctx, {{"SELECT te_id FROM tmp_email WHERE te_email = ? FOR UPDATE", {row.Da_Email}},
              {"SELECT COUNT(*) FROM data_akun WHERE da_email = ?", {row.Da_Email}}});
    for (const auto& step : checked) {
      if (!step.ok()) return StepError("gagal mengecek email: ", step.error());
    }
    if (checked.back()->rows.empty()) {
      return StepError("gagal mengecek email: ", common::Error::NotFound());
    }
    auto n = checked.back()->rows.front().Int(0);
    if (!n.ok()) return StepError("gagal mengecek email: ", n.error());
    if (*n > 0) return Error{"email " + row.Da_Email + " sudah pernah digunakan untuk vote"};
  }
  auto id =
      tx.Insert(ctx,
                "INSERT INTO data_akun (da_nama, da_email, da_userlogin, da_userpass, "
                "da_flag, da_updateby, da_vote_for, da_type, da_created, status) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {row.Da_Nama, row.Da_Email, row.Da_UserLogin, row.Da_UserPass, row.Da_Flag,
                 row.Da_UpdateBy, row.Da_VoteFor, row.Da_Type,
                 row.Da_Created ? db::Value(*row.Da_Created) : db::Value(nullptr), row.Status},
                "da_id");
  if (!id.ok()) {
    if (id.error().IsEarlierStatement()) return id.error();
    return common::Reworded("Data gagal ditambahkan", id.error());
  }
  row.Da_Id = *id;
  return row;
}

Status Server::ProcessVoteWithLastPosTx(const RequestContext& ctx, db::Tx& tx,
                                        const std::vector<std::string>& names) {
  if (names.size() < 3) return Error{"minimal harus ada 3 DJ"};
  const std::string& dj1 = names[0];
  const std::string& dj3 = names[2];

  // One statement locks every row this vote touches, in va_id order, and reads DJ3's
  // marker: concurrent votes naming the same artists in other orders then wait for each
  // other instead of deadlocking, and the marker read is the latest committed one.
  std::string lock_sql =
      "SELECT va_id, va_lastpos, CASE WHEN UPPER(va_nama) = UPPER(?) THEN 1 ELSE 0 END "
      "FROM vote_artist WHERE UPPER(va_nama) IN (";
  std::vector<db::Value> params{dj3};
  for (std::size_t i = 0; i < names.size(); ++i) {
    lock_sql += i == 0 ? "UPPER(?)" : ", UPPER(?)";
    params.emplace_back(names[i]);
  }
  lock_sql += ") ORDER BY va_id FOR UPDATE";
  auto rows = tx.Query(ctx, lock_sql, params);
  if (!rows.ok()) return StepError("gagal cek lastpos DJ3: ", rows.error());
  std::int64_t dj3_mark = 0;
  std::string locked_ids;
  std::vector<db::Value> id_params;
  for (const auto& row : rows->rows) {
    locked_ids += locked_ids.empty() ? "?" : ", ?";
    id_params.emplace_back(row.IntOr0(0));
    if (row.IntOr0(2) != 1) continue;
    auto mark = row.Int(1);
    if (!mark.ok()) return StepError("gagal cek lastpos DJ3: ", mark.error());
    dj3_mark = *mark;
  }
  if (id_params.empty()) return common::Ok();  // no named artist exists: nothing to count

  // The marker moves and the counts change in one statement, on the rows locked above: DJ3's
  // marker is cleared (when it was 1) before DJ1's is set, so DJ1 wins when both name the
  // same artist; each named position adds one to every matching row.
  std::string marker = "CASE WHEN UPPER(va_nama) = UPPER(?) THEN 1";
  std::vector<db::Value> params_set{dj1};
  std::string matches = "UPPER(?)";
  std::vector<db::Value> match_params{dj1};
  if (dj3_mark == 1) {
    marker += " WHEN UPPER(va_nama) = UPPER(?) THEN 0";
    params_set.emplace_back(dj3);
    matches += ", UPPER(?)";
    match_params.emplace_back(dj3);
  }
  marker += " ELSE va_lastpos END";
  std::string increments;
  for (const auto& name : names) {
    if (name.empty()) continue;
    increments += " + CASE WHEN UPPER(va_nama) = UPPER(?) THEN 1 ELSE 0 END";
    params_set.emplace_back(name);
    matches += ", UPPER(?)";
    match_params.emplace_back(name);
  }
  // The update reaches the rows through the keys just locked: a scan by name would also
  // lock, on MySQL, the rows of other artists that concurrent votes hold, and deadlock.
  std::string sql = "UPDATE vote_artist SET va_lastpos = " + marker;
  if (!increments.empty()) sql += ", va_nowvote = va_nowvote" + increments;
  sql += " WHERE va_id IN (" + locked_ids + ") AND UPPER(va_nama) IN (" + matches + ")";
  params_set.insert(params_set.end(), id_params.begin(), id_params.end());
  params_set.insert(params_set.end(), match_params.begin(), match_params.end());
  // Nothing reads the update's outcome, so it may travel with the commit.
  return tx.ExecLater(
      ctx, sql, std::move(params_set),
      dj3_mark == 1 ? "gagal update lastpos DJ3 ke 0: " : "gagal update lastpos DJ1 ke 1: ");
}

Status Server::CreateLogVoteTx(const RequestContext& ctx, db::Tx& tx, std::string_view email,
                               std::int64_t userId, const common::Time& voteTime) {
  auto stored =
      tx.Query(ctx, "SELECT te_update FROM tmp_email WHERE te_email = ?", {db::Text(email)});
  if (!stored.ok()) return StepError("gagal mengambil te_update dari tmp_email: ", stored.error());
  std::string text;
  if (!stored->rows.empty()) {
    auto value = stored->rows.back().Text(0);
    if (!value.ok()) {
      return StepError("gagal mengambil te_update dari tmp_email: ", value.error());
    }
    text = std::move(*value);
  }
  const common::Time base = ParseTeUpdate(text).value_or(voteTime);
  const VoteRange range = SplitVoteRange(base, voteTime);

  // Nothing reads the new row back, so it may travel with the transaction's next statement.
  return tx.ExecLater(ctx,
                      "INSERT INTO log_vote (lv_email, lv_userid, lv_datereq, lv_datesend, "
                      "lv_range_day, lv_range_hours, lv_range_minute, lv_range_second) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                      {db::Text(email), userId, base, voteTime, range.days, range.hours,
                       range.minutes, range.seconds},
                      "gagal membuat log vote: ");
}

}  // namespace model
