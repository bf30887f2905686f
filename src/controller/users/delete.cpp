#include "controller/answers.h"
#include "controller/users/users.h"
#include "helpers/strconv.h"
#include "model/model.h"

namespace controller::users {

void DeleteUser(http::Context& c) {
  const auto id = helpers::Atoi(c.Param("id"));
  if (!id.ok()) return Fail(c, "Invalid ID format");
  if (auto deleted = model::Model().DeleteUserById(c.ctx(), static_cast<std::uint64_t>(*id));
      !deleted.ok()) {
    return Fail(c, deleted.error().message);
  }
  responses::SuccesResponses(c, 200, "Success", "Data berhasil dihapus", false, utils::Pagination,
                             nullptr);
}

}  // namespace controller::users
