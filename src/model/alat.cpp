// The equipment catalogue: the filtered list, one item, and its writes.
#include <string>

#include "common/settings.h"
#include "model/alat_filter.h"
#include "model/lone_write.h"
#include "model/model.h"
#include "model/paging_parse.h"

namespace model {

namespace {

constexpr std::string_view kColumns =
    "id, comp_id, outlet_id, nama, ket, harga, stok, created_by, created_at, updated_at";

std::string SelectById() {
  return "SELECT " + std::string(kColumns) + " FROM m_alat WHERE id = ? ORDER BY id LIMIT 1";
}

// NULL reads as the field's zero value, as everywhere else in the catalogue; a price that is
// no double (beyond its range) cannot be answered, so the row cannot be read.
Result<double> Price(const db::Row& row, std::size_t i) {
  if (row.IsNull(i)) return 0.0;
  return row.Double(i);
}

Result<AlatTables> ReadAlat(const db::Row& row) {
  auto harga = Price(row, 5);
  if (!harga.ok()) return harga.error();
  AlatTables t;
  t.Id = row.IntOr0(0);
  t.Comp_Id = row.IntOr0(1);
  t.Outlet_Id = row.OptInt(2);
  t.Nama = row.TextOrEmpty(3);
  t.Ket = row.TextOrEmpty(4);
  t.Harga = *harga;
  t.Stok = row.IntOr0(6);
  t.Created_By = row.IntOr0(7);
  t.Created_At = row.OptTime(8);
  t.Updated_At = row.OptTime(9);
  return t;
}

Result<AlatTables> ReadOne(const RequestContext& ctx, db::Executor& on, std::int64_t id) {
  auto row = on.QueryRow(ctx, SelectById(), {id});
  if (!row.ok()) {
    return common::Reworded(
        row.error().IsNotFound() ? "Data tidak ditemukan" : "Gagal mengambil data", row.error());
  }
  auto item = ReadAlat(*row);
  if (!item.ok()) return Error{"Gagal mengambil data"};
  return item;
}

}  // namespace

Result<ListPage<AlatTables>> Server::GetAlatList(const RequestContext& ctx, Pagination& pagination,
                                                 std::string_view filter) {
  const Error failed{"Data gagal diambil"};
  auto query = ParseAlatFilter(filter, common::Loc);
  if (!query.ok()) return failed;
  if (query->has_search) pagination.Page = 1;
  auto handle = Handle();
  if (!handle.ok()) return failed;
  db::DB& db = **handle;

  auto count = db.QueryRow(ctx, "SELECT COUNT(id) FROM m_alat" + query->where, query->params);
  if (!count.ok()) return failed;
  auto total = count->Int(0);
  if (!total.ok()) return failed;

  ListPage<AlatTables> page;
  page.total = *total;
  // A page whose first row lies beyond the 64-bit range holds no rows.
  const auto offset = PageOffset(pagination.Page, pagination.Limit);
  if (!offset) return page;

  std::vector<db::Value> params = query->params;
  params.emplace_back(pagination.Limit);
  params.emplace_back(*offset);
  auto rows = db.Query(ctx,
                       "SELECT " + std::string(kColumns) + " FROM m_alat" + query->where +
                           query->order_by + " LIMIT ? OFFSET ?",
                       params);
  if (!rows.ok()) return failed;

  page.rows.reserve(rows->rows.size());
  for (const auto& row : rows->rows) {
    auto item = ReadAlat(row);
    if (!item.ok()) return failed;
    page.rows.push_back(std::move(*item));
  }
  page.count = static_cast<std::int64_t>(page.rows.size());
  return page;
}

Result<AlatTables> Server::GetAlatById(const RequestContext& ctx, std::int64_t id) {
  auto handle = Handle();
  if (!handle.ok()) return Error{"Gagal mengambil data"};
  return ReadOne(ctx, **handle, id);
}

Result<AlatTables> Server::CreateAlatTx(const RequestContext& ctx, db::Tx& tx, AlatTables row) {
  auto id =
      tx.Insert(ctx,
                "INSERT INTO m_alat (comp_id, outlet_id, nama, ket, harga, stok, "
                "created_by, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {row.Comp_Id, db::OrNull(row.Outlet_Id), row.Nama, row.Ket, row.Harga, row.Stok,
                 row.Created_By, db::OrNull(row.Created_At), db::OrNull(row.Updated_At)},
                "id");
  if (!id.ok()) return common::Reworded("Data gagal ditambahkan", id.error());
  row.Id = *id;
  return row;
}

Result<AlatTables> Server::UpdateAlatByIdTx(const RequestContext& ctx, db::Tx& tx,
                                            const InputAlat& input, std::int64_t id) {
  auto before = ReadOne(ctx, tx, id);
  if (!before.ok()) return before;

  // Zero and empty fields leave their columns alone; a present outlet_id is always set.
  std::string sets;
  std::vector<db::Value> params;
  const auto set = [&](std::string_view column, db::Value value) {
    sets += sets.empty() ? "" : ", ";
    sets += column;
    sets += " = ?";
    params.push_back(std::move(value));
  };
  if (input.Comp_Id != 0) set("comp_id", input.Comp_Id);
  if (input.Outlet_Id) set("outlet_id", *input.Outlet_Id);
  if (!input.Nama.empty()) set("nama", input.Nama);
  if (!input.Ket.empty()) set("ket", input.Ket);
  if (input.Harga != 0) set("harga", input.Harga);
  if (input.Stok != 0) set("stok", input.Stok);
  if (input.Created_By != 0) set("created_by", input.Created_By);
  if (sets.empty()) return Error{"Data gagal diupdate"};

  params.emplace_back(id);
  auto updated = tx.Exec(ctx, "UPDATE m_alat SET " + sets + " WHERE id = ?", params);
  if (!updated.ok()) return common::Reworded("Data gagal diupdate", updated.error());
  if (updated->affected_rows == 0) return Error{"Data gagal diupdate"};
  return before;
}

Status Server::DeleteAlatById(const RequestContext& ctx, std::int64_t id) {
  auto handle = Handle();
  if (!handle.ok()) return Error{"Gagal mengambil data"};
  db::DB& db = **handle;
  if (auto found = ReadOne(ctx, db, id); !found.ok()) return found.error();
  if (!LoneWrite<db::ExecResult>(ctx, [&] {
         return db.Exec(ctx, "DELETE FROM m_alat WHERE id = ?", {id});
       }).ok()) {
    return Error{"Data gagal dihapus"};
  }
  return common::Ok();
}

}  // namespace model
