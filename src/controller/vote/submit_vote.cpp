#include <string>
#include <vector>

#include "common/settings.h"
#include "common/text.h"
#include "controller/answers.h"
#include "controller/transaction.h"
#include "controller/vote/vote.h"
#include "http/bind.h"
#include "metrics/metrics.h"
#include "model/model.h"

namespace controller::vote {

namespace {

constexpr std::int64_t kUsedByVote = 111;

enum class VoteResult { kStored, kDuplicate, kUnknownAddress, kFailed };
// Made at start-up, so that every outcome is listed from the first scrape.
metrics::Counter votes("tallirow_votes_total", "Vote submissions by outcome.", "result",
                       {"stored", "duplicate", "unknown_address", "failed"});

VoteResult Refuse(http::Context& c, std::string_view message) {
  Fail(c, message);
  return VoteResult::kFailed;
}

// The vote's answer, written to `c`, and its outcome for the metrics.
VoteResult Submit(http::Context& c);

}  // namespace

std::string AccountTypeName(std::int64_t account_type) {
  switch (account_type) {
    case 0:
      return "Default Random";
    case 1:
      return "Gsuite";
    case 2:
      return "Gmail";
    case 3:
      return "Facebook";
    default:
      return "email";
  }
}

void SubmitVote(http::Context& c) { votes.Add(Submit(c)); }

namespace {

VoteResult Submit(http::Context& c) {
  InputSubmitVote input;
  if (auto bound = http::Bind(c, input); !bound.ok()) return Refuse(c, bound.error().message);
  const auto now = common::NowInLoc();
  if (!now.ok()) return Refuse(c, now.error().message);

  auto& model = model::Model();
  const auto account = model.GetTmpEmailForVote(c.ctx(), input.Email);
  if (!account.ok()) {
    FailLookup(c, account.error(), "Email tidak ditemukan di tmp_email");
    return account.error().IsNotFound() ? VoteResult::kUnknownAddress : VoteResult::kFailed;
  }

  const std::vector<std::string> choices = {common::ToUpper(input.Dj1), common::ToUpper(input.Dj2),
                                            common::ToUpper(input.Dj3), common::ToUpper(input.Dj4),
                                            common::ToUpper(input.Dj5)};
  model::DataAkunTables row;
  row.Da_Flag = 1;
  row.Da_Nama = account->Te_NamaDepan + " " + account->Te_NamaBelakang;
  row.Da_Email = account->Te_Email;
  row.Da_UserLogin = account->Te_Email;
  row.Da_UserPass = account->Te_Pass;
  row.Da_VoteFor =
      choices[0] + "," + choices[1] + "," + choices[2] + "," + choices[3] + "," + choices[4];
  row.Da_Type = AccountTypeName(input.Account_Type);
  row.Da_Created = *now;
  row.Status = input.Status;

  auto vote = [&](model::TallyForm form) {
    return RunTransaction<model::DataAkunTables>(
        c, [&](db::Tx& tx) -> common::Result<model::DataAkunTables> {
          auto stored = model.CreateVoteTx(c.ctx(), tx, row);
          if (!stored.ok()) return stored;
          if (auto s = model.CreateLogVoteTx(c.ctx(), tx, account->Te_Email, 0, *now); !s.ok()) {
            return s.error();
          }
          if (auto s = model.UpdateTmpEmailFlagTx(c.ctx(), tx, account->Te_Email, kUsedByVote);
              !s.ok()) {
            return s.error();
          }
          // The artist rows come last: every vote locks them, so they are held only for the
          // tally and the commit, not while this vote's own rows are written.
          if (auto s = model.ProcessVoteWithLastPosTx(c.ctx(), tx, choices, form); !s.ok()) {
            return s.error();
          }
          return stored;
        });
  };
  auto stored = vote(model::TallyForm::kFewest);
  // Nothing of the failed try remains; the vote runs once more to answer in the failing
  // step's words (or is stored, if what failed has gone meanwhile).
  if (!stored.ok() && stored.error().kind == common::ErrorKind::kStepUnknown) {
    stored = vote(model::TallyForm::kInSteps);
  }
  if (!stored.ok()) {
    Fail(c, stored.error().message);
    return stored.error().kind == common::ErrorKind::kDuplicate ? VoteResult::kDuplicate
                                                                : VoteResult::kFailed;
  }
  responses::SuccesResponses(c, 200, "Success", "Data berhasil ditambahkan", false,
                             utils::Pagination, *stored);
  return VoteResult::kStored;
}

}  // namespace

}  // namespace controller::vote
