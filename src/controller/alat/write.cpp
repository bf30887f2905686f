// The catalogue's writes: creation, update and deletion of one item.
#include <cmath>
#include <string>

#include "common/settings.h"
#include "controller/alat/alat.h"
#include "controller/answers.h"
#include "controller/caller.h"
#include "controller/transaction.h"
#include "helpers/strconv.h"
#include "http/bind.h"
#include "model/model.h"
#include "responses/responses.h"
#include "utils/pagination.h"

namespace controller::alat {

namespace {

// The creation body carries every column, so a malformed value in any of them fails the
// binding even though only some are kept.
struct AlatBody {
  model::AlatTables& row;

  template <class Binder>
  void Bind(Binder& b) {
    b("id", row.Id);
    b("comp_id", row.Comp_Id);
    b("outlet_id", row.Outlet_Id);
    b("nama", row.Nama);
    b("ket", row.Ket);
    b("harga", row.Harga);
    b("stok", row.Stok);
    b("created_by", row.Created_By);
    b("created_at", row.Created_At);
    b("updated_at", row.Updated_At);
  }
};

// Forms may spell NaN and infinities, which the price column cannot hold faithfully and
// no answer can carry, so they fail like any other value that does not fit its field.
common::Status RequireFinitePrice(const http::Context& c, double harga) {
  if (std::isfinite(harga)) return common::Ok();
  std::string text;
  if (auto values = c.FormValues(); values.ok()) text = values->First("harga");
  return common::Error{"invalid value \"" + text + "\" for field \"harga\": not a finite number"};
}

common::Status BindAlat(const http::Context& c, model::AlatTables& row) {
  AlatBody body{row};
  if (auto bound = http::Bind(c, body); !bound.ok()) return bound;
  return RequireFinitePrice(c, row.Harga);
}

common::Status BindInput(const http::Context& c, model::InputAlat& input) {
  if (auto bound = http::Bind(c, input); !bound.ok()) return bound;
  return RequireFinitePrice(c, input.Harga);
}

}  // namespace

void CreateAlat(http::Context& c) {
  model::AlatTables body;
  if (!BindAlat(c, body).ok()) return Fail(c, "Error");
  // The token names the creator only while its session and its user exist; a database that
  // could not be asked fails as the creation would.
  const auto session = CallerSession(c);
  if (!session.ok()) {
    return Fail(c, session.error().IsNotFound() ? "You are not authorized to access this resource."
                                                : session.error().message);
  }
  // Ids above the signed range wrap, as a plain conversion does.
  const auto userId = static_cast<std::int64_t>(session->UserID);
  const auto now = common::NowInLoc();
  if (!now.ok()) return Fail(c, now.error().message);

  model::AlatTables row;
  row.Comp_Id = body.Comp_Id;
  row.Outlet_Id = body.Outlet_Id;
  row.Nama = std::move(body.Nama);
  row.Ket = std::move(body.Ket);
  row.Harga = body.Harga;
  row.Stok = body.Stok;
  row.Created_By = userId;
  row.Created_At = *now;

  auto stored = RunTransaction<model::AlatTables>(
      c, [&](db::Tx& tx) { return model::Model().CreateAlatTx(c.ctx(), tx, row); });
  if (!stored.ok()) return Fail(c, stored.error().message);
  responses::SuccesResponses(c, 200, "Success", "Data berhasil diambil", false, utils::Pagination,
                             *stored);
}

void UpdateAlatById(http::Context& c) {
  const auto id = helpers::Atoi(c.Param("id"));
  if (!id.ok()) return Fail(c, "Invalid ID format");
  model::InputAlat input;
  if (auto bound = BindInput(c, input); !bound.ok()) return Fail(c, bound.error().message);

  auto before = RunTransaction<model::AlatTables>(
      c, [&](db::Tx& tx) { return model::Model().UpdateAlatByIdTx(c.ctx(), tx, input, *id); });
  if (!before.ok()) return Fail(c, before.error().message);
  responses::SuccesResponses(c, 200, "Success", "Data berhasil diambil", false, utils::Pagination,
                             *before);
}

void DeleteAlatById(http::Context& c) {
  const auto id = helpers::Atoi(c.Param("id"));
  if (!id.ok()) return Fail(c, "Invalid ID format");
  if (auto deleted = model::Model().DeleteAlatById(c.ctx(), *id); !deleted.ok()) {
    return Fail(c, deleted.error().message);
  }
  responses::SuccesResponses(c, 200, "Success", "Data berhasil diambil", false, utils::Pagination,
                             nullptr);
}

}  // namespace controller::alat
