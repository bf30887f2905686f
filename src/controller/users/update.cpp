#include "controller/answers.h"
#include "controller/transaction.h"
#include "controller/users/users.h"
#include "helpers/strconv.h"
#include "http/bind.h"
#include "model/model.h"

namespace controller::users {

void UpdateUser(http::Context& c) {
  model::InputUser input;
  if (auto bound = http::Bind(c, input); !bound.ok()) return Fail(c, bound.error().message);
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
