// A vote's writes: the stored account row and the timing log.
#include <string>

#include "model/model.h"
#include "model/vote_step_error.h"
#include "model/vote_timing.h"

namespace model {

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
    if (*n > 0) return AlreadyVoted(row.Da_Email);
  }
  auto id = tx.Insert(
      ctx,
      "INSERT INTO data_akun (da_nama, da_email, da_userlogin, da_userpass, "
      "da_flag, da_updateby, da_vote_for, da_type, da_created, status) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {row.Da_Nama, row.Da_Email, row.Da_UserLogin, row.Da_UserPass, row.Da_Flag, row.Da_UpdateBy,
       row.Da_VoteFor, row.Da_Type, db::OrNull(row.Da_Created), row.Status},
      "da_id");
  if (!id.ok()) {
    if (id.error().IsEarlierStatement()) return id.error();
    return common::Reworded("Data gagal ditambahkan", id.error());
  }
  row.Da_Id = *id;
  return row;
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
