#include "controller/answers.h"
#include "controller/transaction.h"
#include "controller/users/users.h"
#include "helpers/strconv.h"
#include "http/bind.h"
#include "model/model.h"
#include "services/upload/naming.h"

namespace controller::users {
namespace {

// Update never stores an avatar, yet one that creation would refuse is refused here too, so
// that a file posing as an image gets the same answer on both routes. A body that is not
// multipart carries no file.
common::Status CheckAvatar(const http::Context& c) {
  auto file = c.FormFileOf("user_avatar");
  if (!file.ok() || !file->has_value()) return common::Ok();
  if (auto admitted = services::upload::AdmitImage(**file); !admitted) return admitted.error();
  return common::Ok();
}

}  // namespace

void UpdateUser(http::Context& c) {
  model::InputUser input;
  if (auto bound = http::Bind(c, input); !bound.ok()) return Fail(c, bound.error().message);
  if (auto avatar = CheckAvatar(c); !avatar.ok()) return Fail(c, avatar.error().message);
  const auto id = helpers::Atoi(c.Param("id"));
  if (!id.ok()) return Fail(c, "Invalid ID format");

  auto user = RunTransaction<model::UserTables>(
      c,
      [&](db::Tx& tx) {
        return model::Model().UpdateUserById(c.ctx(), tx, input, static_cast<std::uint64_t>(*id));
      },
      "Transaction failed");
  if (!user.ok()) return Fail(c, user.error().message);
  responses::SuccesResponses(c, 200, "Success", "Data berhasil diupdate", false, utils::Pagination,
                             *user);
}

}  // namespace controller::users
