#include <optional>
#include <string>

#include "controller/answers.h"
#include "controller/transaction.h"
#include "controller/users/users.h"
#include "http/bind.h"
#include "model/model.h"
#include "model/time_vote.h"
#include "secret/password.h"
#include "services/upload/upload.h"

namespace controller::users {

namespace {

// The address of the uploaded avatar: empty without a "user_avatar" file, or
// the failure of reading the form or storing the file.
common::Result<std::string> StoreAvatar(http::Context& c) {
  auto file = c.FormFileOf("user_avatar");
  if (!file.ok()) return file.error();
  if (!file->has_value()) return std::string();
  return services::upload::SwitchUpload(c.ctx(), **file, "/user");
}

}  // namespace

void CreateUser(http::Context& c) {
  model::InputUser input;
  if (auto bound = http::Bind(c, input); !bound.ok()) return Fail(c, bound.error().message);
  auto hash = secret::HashPassword(input.User_Pass);
  if (!hash.ok()) return Fail(c, hash.error().message);
  std::optional<common::Time> timeVote;
  if (!input.Time_Vote.empty()) {
    auto parsed = model::ParseTimeVote(input.Time_Vote);
    if (!parsed.ok()) return Fail(c, parsed.error().message);
    timeVote = *parsed;
  }

  model::UserTables row;
  row.Level_Id = input.Level_Id;
  row.User_Nama = input.User_Nama;
  row.User_Email = input.User_Email;
  row.User_Pass = std::move(*hash);
  row.User_Votes = input.User_Votes;
  row.Time_Vote = timeVote;
  row.Id_Tmp_Email = input.Id_Tmp_Email;
  row.Last_Ip = input.Last_Ip;

  auto& model = model::Model();
  // The avatar is stored by the first try that gets that far; a later try reuses its outcome
  // instead of storing the file again.
  std::optional<common::Result<std::string>> photo;
  auto user = RunTransaction<model::UserTables>(
      c,
      [&](db::Tx& tx) -> common::Result<model::UserTables> {
        auto created = model.CreateUsersTx(c.ctx(), tx, row);
        if (!created.ok()) return created;
        if (!photo) photo = StoreAvatar(c);
        if (!photo->ok()) return photo->error();
        // Read back inside the transaction, so the answer shows the stored time_vote default.
        return model.UpdateUserImage(c.ctx(), tx, created->User_Id, **photo);
      },
      "Transaction failed");
  if (!user.ok()) return Fail(c, user.error().message);
  responses::SuccesResponses(c, 200, "Success", "Data berhasil ditambahkan", false,
                             utils::Pagination, *user);
}

}  // namespace controller::users
