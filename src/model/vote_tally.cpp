// A vote's artist tally: the last-position marker and the counts.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "db/tx_retry.h"
#include "model/model.h"
#include "model/vote_step_error.h"

namespace model {

namespace {

// The artist rows a vote names, locked, and DJ3's marker as read under the lock.
struct LockedArtists {
  std::vector<db::Value> ids;
  std::string id_marks;  // "?, ?" for ids
  std::int64_t dj3_mark = 0;
};

// One statement locks every row the vote touches, in va_id order, and reads DJ3's marker:
// concurrent votes naming the same artists in other orders then wait for each other
// instead of deadlocking, and the marker read is the latest committed one.
Result<LockedArtists> LockArtists(const RequestContext& ctx, db::Tx& tx,
                                  const std::vector<std::string>& names) {
  std::string sql =
      "SELECT va_id, va_lastpos, CASE WHEN UPPER(va_nama) = UPPER(?) THEN 1 ELSE 0 END "
      "FROM vote_artist WHERE UPPER(va_nama) IN (";
  std::vector<db::Value> params{names[2]};
  for (std::size_t i = 0; i < names.size(); ++i) {
    sql += i == 0 ? "UPPER(?)" : ", UPPER(?)";
    params.emplace_back(names[i]);
  }
  sql += ") ORDER BY va_id FOR UPDATE";
  auto rows = tx.Query(ctx, sql, params);
  if (!rows.ok()) return StepError("gagal cek lastpos DJ3: ", rows.error());
  LockedArtists locked;
  for (const auto& row : rows->rows) {
    locked.id_marks += locked.id_marks.empty() ? "?" : ", ?";
    locked.ids.emplace_back(row.IntOr0(0));
    if (row.IntOr0(2) != 1) continue;
    auto mark = row.Int(1);
    if (!mark.ok()) return StepError("gagal cek lastpos DJ3: ", mark.error());
    locked.dj3_mark = *mark;
  }
  return locked;
}

// One step of the tally, on the locked rows named `name`: the marker set to `value`, or the
// count raised by it.
struct TallyStep {
  bool marker = false;
  std::int64_t value = 0;
  std::string name;
  std::string failure_prefix;

  // The rows are reached through the keys locked before, never by a scan of other rows.
  std::string Sql(const LockedArtists& locked) const {
    return std::string(marker ? "UPDATE vote_artist SET va_lastpos = ?"
                              : "UPDATE vote_artist SET va_nowvote = va_nowvote + ?") +
           " WHERE UPPER(va_nama) = UPPER(?) AND va_id IN (" + locked.id_marks + ")";
  }
  std::vector<db::Value> Params(const LockedArtists& locked) const {
    std::vector<db::Value> params{value, name};
    params.insert(params.end(), locked.ids.begin(), locked.ids.end());
    return params;
  }
};

// The steps in order: DJ3's marker cleared (when it was 1) before DJ1's is set, so DJ1 wins
// when both name the same artist; then one count per named position, a name given in
// several positions adding as many at once.
std::vector<TallyStep> TallySteps(const std::vector<std::string>& names, bool clear_dj3) {
  std::vector<TallyStep> steps;
  if (clear_dj3) steps.push_back({true, 0, names[2], "gagal update lastpos DJ3 ke 0: "});
  steps.push_back({true, 1, names[0], "gagal update lastpos DJ1 ke 1: "});
  const auto counts = static_cast<std::ptrdiff_t>(steps.size());
  for (const std::string& name : names) {
    if (name.empty()) continue;
    auto same = std::find_if(steps.begin() + counts, steps.end(),
                             [&](const TallyStep& s) { return s.name == name; });
    if (same != steps.end()) {
      ++same->value;
    } else {
      steps.push_back({false, 1, name, "gagal update vote untuk " + name + ": "});
    }
  }
  return steps;
}

// The steps' changes in one statement. Of the markers the last step's wins, so the CASE
// lists them last first.
std::pair<std::string, std::vector<db::Value>> MergedSteps(const std::vector<TallyStep>& steps,
                                                           const LockedArtists& locked) {
  std::string marker = "CASE";
  std::string counts;
  std::vector<db::Value> params, count_params;
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    if (!step->marker) continue;
    marker += " WHEN UPPER(va_nama) = UPPER(?) THEN ?";
    params.insert(params.end(), {step->name, step->value});
  }
  for (const TallyStep& step : steps) {
    if (step.marker) continue;
    counts += " + CASE WHEN UPPER(va_nama) = UPPER(?) THEN ? ELSE 0 END";
    count_params.insert(count_params.end(), {step.name, step.value});
  }
  std::string sql = "UPDATE vote_artist SET va_lastpos = " + marker + " ELSE va_lastpos END";
  if (!counts.empty()) sql += ", va_nowvote = va_nowvote" + counts;
  sql += " WHERE va_id IN (" + locked.id_marks + ")";
  params.insert(params.end(), count_params.begin(), count_params.end());
  params.insert(params.end(), locked.ids.begin(), locked.ids.end());
  return {std::move(sql), std::move(params)};
}

// Whether the failure lies in what the steps write (a value out of range, a check), so that
// the steps one by one would tell which: not a conflict or an ended transaction (the whole
// transaction runs again), a lost connection (client errors are 2000 to 2999) or a failure
// before the statement reached the server (no code).
bool AStepWouldTell(const common::Error& error) {
  if (error.code.empty() || db::Retryable(error)) return false;
  return !(error.code.size() == 4 && error.code.front() == '2');
}

// Each step a statement of its own, so that a failure answers in that step's words. Nothing
// reads their outcomes, so where the driver pipelines they travel together with the commit.
Status TallyInSteps(const RequestContext& ctx, db::Tx& tx, const std::vector<TallyStep>& steps,
                    const LockedArtists& locked) {
  for (const TallyStep& step : steps) {
    if (auto s = tx.ExecLater(ctx, step.Sql(locked), step.Params(locked), step.failure_prefix);
        !s.ok()) {
      return s;
    }
  }
  return common::Ok();
}

// MariaDB: every statement is a round trip, made while the other votes for these artists
// wait for their rows, so one statement makes all the steps' changes. Its failure ends the
// transaction; when a step's own words would say more, the caller runs the vote again in
// steps.
Status TallyMerged(const RequestContext& ctx, db::Tx& tx, const std::vector<TallyStep>& steps,
                   const LockedArtists& locked) {
  const auto [sql, params] = MergedSteps(steps, locked);
  auto merged = tx.Exec(ctx, sql, params);
  if (merged.ok()) return common::Ok();
  common::Error failed = StepError(steps.front().failure_prefix, merged.error());
  if (AStepWouldTell(merged.error())) failed.kind = common::ErrorKind::kStepUnknown;
  return failed;
}

}  // namespace

Status Server::ProcessVoteWithLastPosTx(const RequestContext& ctx, db::Tx& tx,
                                        const std::vector<std::string>& names, TallyForm form) {
  if (names.size() < 3) return Error{"minimal harus ada 3 DJ"};
  auto locked = LockArtists(ctx, tx, names);
  if (!locked.ok()) return locked.error();
  if (locked->ids.empty()) return common::Ok();  // no named artist exists: nothing to change
  const std::vector<TallyStep> steps = TallySteps(names, locked->dj3_mark == 1);
  if (form == TallyForm::kFewest && tx.dialect() == db::Dialect::kMySQL) {
    return TallyMerged(ctx, tx, steps, *locked);
  }
  return TallyInSteps(ctx, tx, steps, *locked);
}

}  // namespace model
