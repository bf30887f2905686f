#include <string>

#include "common/settings.h"
#include "controller/answers.h"
#include "controller/transaction.h"
#include "controller/vote/vote.h"
#include "http/bind.h"
#include "metrics/metrics.h"
#include "model/model.h"

namespace controller::vote {
namespace {

metrics::Counter accounts_stored("tallirow_pool_accounts_stored_total",
                                 "E-mail accounts added to the vote pool.");

}  // namespace

void StoreVote(http::Context& c) {
  InputStoreVote input;
  if (auto bound = http::Bind(c, input); !bound.ok()) return Fail(c, "Error");
  const auto now = common::NowInLoc();
  if (!now.ok()) return Fail(c, now.error().message);

  model::TmpEmailTables row;
  row.Te_NamaDepan = input.User_Nama;
  row.Te_NamaBelakang = input.User_Nama;
  row.Te_Email = input.User_Nama;
  row.Te_Pass = input.User_Pass;
  row.Te_Flag = 0;
  row.Te_Update = *now;
  row.Jam = *now;

  auto stored = RunTransaction<model::TmpEmailTables>(
      c, [&](db::Tx& tx) { return model::Model().CreateTmpEmailTx(c.ctx(), tx, row); });
  if (!stored.ok()) return Fail(c, stored.error().message);
  accounts_stored.Add();
  responses::SuccesResponses(c, 200, "Success", "Data berhasil ditambahkan", false,
                             utils::Pagination, *stored);
}

void GetAccounts(http::Context& c) {
  const std::string_view email = c.Query().First("email");
  if (email.empty()) return Fail(c, "Email is required");
  auto account = model::Model().GetTmpEmailByEmail(c.ctx(), email);
  if (!account.ok()) return FailLookup(c, account.error(), "Email not found");
  responses::SuccesResponses(c, 200, "Success", "Account found", false, utils::Pagination,
                             *account);
}

}  // namespace controller::vote
