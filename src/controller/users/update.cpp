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

  auto& model = model::Model();
  auto tx = model.BeginTransaction(c.ctx());
  GuardTransaction(c, *tx, [&] {
    auto user = model.UpdateUserById(c.ctx(), *tx, input, static_cast<std::uint64_t>(*id));
    if (!user.ok()) return tx->Rollback(), Fail(c, user.error().message);
    if (auto committed = tx->Commit(); !committed.ok()) return Fail(c, "Transaction failed");
    responses::SuccesResponses(c, 200, "Success", "Data berhasil diupdate", false,
                               utils::Pagination, *user);
  });
}

}  // namespace controller::users
