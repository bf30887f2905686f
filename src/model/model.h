#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/request_context.h"
#include "common/result.h"
#include "db/db.h"
#include "helpers/auth_details.h"
#include "model/dashboard.h"
#include "model/inputs.h"
#include "model/pagination.h"
#include "model/tables.h"
#include "repositories/user/get_user.h"

namespace http {
class Context;
}

namespace model {

using common::Error;
using common::RequestContext;
using common::Result;
using common::Status;

// How a vote's tally is written. kFewest: in as few statements as the database allows (on
// MariaDB the steps' changes in one, which fails as kStepUnknown when a step would fail).
// kInSteps: a statement per step, whose failure answers in that step's words.
enum class TallyForm { kFewest, kInSteps };

// A page of a list and the number of rows its filters select over all pages.
template <class T>
struct ListPage {
  std::vector<T> rows;
  std::int64_t total = 0;
  std::int64_t count = 0;  // rows on this page
};

// Every data-access operation of the system. Operations take the request context first;
// those ending in Tx run inside the caller's transaction and never commit or roll back.
class modelInterface {
 public:
  virtual ~modelInterface() = default;

  // A transaction on the pooled handle; a failed begin travels inside the handle.
  virtual std::unique_ptr<db::Tx> BeginTransaction(const RequestContext& ctx) = 0;

  virtual Pagination GeneratePaginationFromRequest(const http::Context& c) = 0;

  virtual Result<repositories::user::GetUser> GetUserByEmailOrUsername(
      const RequestContext& ctx, std::string_view identifier) = 0;
  virtual Result<Auth> CreateAuth(const RequestContext& ctx, std::uint64_t userId) = 0;
  // The session row a token names, when it and its user both exist; a not-found error when
  // either is gone.
  virtual Result<Auth> FindAuth(const RequestContext& ctx, const helpers::AuthDetails& authD) = 0;
  // Deletes a row that FindAuth gave; the number of rows deleted is not checked.
  virtual Status DeleteAuth(const RequestContext& ctx, const Auth& session) = 0;

  virtual Result<TmpEmailTables> GetTmpEmailForVote(const RequestContext& ctx,
                                                    std::string_view email) = 0;
  virtual Result<DataAkunTables> CreateVoteTx(const RequestContext& ctx, db::Tx& tx,
                                              DataAkunTables row) = 0;
  virtual Status UpdateTmpEmailFlagTx(const RequestContext& ctx, db::Tx& tx,
                                      std::string_view email, std::int64_t flag) = 0;
  virtual Status ProcessVoteWithLastPosTx(const RequestContext& ctx, db::Tx& tx,
                                          const std::vector<std::string>& names,
                                          TallyForm form) = 0;
  virtual Status CreateLogVoteTx(const RequestContext& ctx, db::Tx& tx, std::string_view email,
                                 std::int64_t userId, const common::Time& voteTime) = 0;

  virtual Result<TmpEmailTables> CreateTmpEmailTx(const RequestContext& ctx, db::Tx& tx,
                                                  TmpEmailTables row) = 0;
  virtual Result<TmpEmailTables> GetTmpEmailByEmail(const RequestContext& ctx,
                                                    std::string_view email) = 0;

  // nullopt when the table has no rows.
  virtual Result<std::optional<std::vector<DashboardVoteResp>>> GetDashboardVoteInfo(
      const RequestContext& ctx) = 0;

  virtual Result<ListPage<UsersComp>> GetUsersListComp(const RequestContext& ctx,
                                                       Pagination& pagination,
                                                       std::string_view filter) = 0;
  virtual Result<UsersComp> GetUserCompById(const RequestContext& ctx, std::uint64_t id) = 0;

  virtual Result<UserTables> CreateUsersTx(const RequestContext& ctx, db::Tx& tx,
                                           UserTables user) = 0;
  virtual Result<UserTables> UpdateUserImage(const RequestContext& ctx, db::Tx& tx,
                                             std::uint64_t id, std::string_view photo) = 0;
  virtual Result<UserTables> UpdateUserById(const RequestContext& ctx, db::Tx& tx,
                                            const InputUser& input, std::uint64_t id) = 0;
  virtual Status DeleteUserById(const RequestContext& ctx, std::uint64_t id) = 0;

  virtual Result<ListPage<AlatTables>> GetAlatList(const RequestContext& ctx,
                                                   Pagination& pagination,
                                                   std::string_view filter) = 0;
  virtual Result<AlatTables> GetAlatById(const RequestContext& ctx, std::int64_t id) = 0;
  virtual Result<AlatTables> CreateAlatTx(const RequestContext& ctx, db::Tx& tx,
                                          AlatTables row) = 0;
  virtual Result<AlatTables> UpdateAlatByIdTx(const RequestContext& ctx, db::Tx& tx,
                                              const InputAlat& input, std::int64_t id) = 0;
  virtual Status DeleteAlatById(const RequestContext& ctx, std::int64_t id) = 0;
};

// The session time zone of PostgreSQL over TCP. Behind a transaction pooler no session
// setting is sent; `migrate` makes it the role's default in the database instead.
inline constexpr std::string_view kPostgresTcpZone = "Asia/Jakarta";

// A database configuration with the pool and pooler settings in force, the same for both
// ways of connecting.
db::Config PoolConfig();

// The holder of the database handle; implements every operation. Its operations live in
// one source file per table family (model/*.cpp).
class Server : public modelInterface {
 public:
  std::shared_ptr<db::DB> DB;

  // Over TCP. Driver "mysql" or "postgres" in any letter case.
  Result<std::shared_ptr<db::DB>> Initialize(std::string_view DbDriver, std::string_view DbUser,
                                             std::string_view DbPassword,
                                             std::string_view DbPort, std::string_view DbHost,
                                             std::string_view DbName, bool DbDebugMode);
  // Over a Unix socket: the MySQL socket path, or the Cloud SQL instance connection name
  // for PostgreSQL. The driver name is compared exactly.
  Result<std::shared_ptr<db::DB>> InitializeUnixSocket(std::string_view Dbdriver,
                                                       std::string_view DbUser,
                                                       std::string_view DbPassword,
                                                       std::string_view DbName,
                                                       std::string_view unixSocketPath);

  // Behind a transaction pooler the server sends no session settings, so the defaults of
  // the role in the database must give what they would: date-times in the ISO form, which
  // is how they are read. Fails with the remedy otherwise; succeeds at once without the
  // pooler setting.
  Status CheckPooledSessions() const;

  std::unique_ptr<db::Tx> BeginTransaction(const RequestContext& ctx) override;
  Pagination GeneratePaginationFromRequest(const http::Context& c) override;

  Result<repositories::user::GetUser> GetUserByEmailOrUsername(
      const RequestContext& ctx, std::string_view identifier) override;
  Result<Auth> CreateAuth(const RequestContext& ctx, std::uint64_t userId) override;
  Result<Auth> FindAuth(const RequestContext& ctx, const helpers::AuthDetails& authD) override;
  Status DeleteAuth(const RequestContext& ctx, const Auth& session) override;

  Result<TmpEmailTables> GetTmpEmailForVote(const RequestContext& ctx,
                                            std::string_view email) override;
  Result<DataAkunTables> CreateVoteTx(const RequestContext& ctx, db::Tx& tx,
                                      DataAkunTables row) override;
  Status UpdateTmpEmailFlagTx(const RequestContext& ctx, db::Tx& tx, std::string_view email,
                              std::int64_t flag) override;
  Status ProcessVoteWithLastPosTx(const RequestContext& ctx, db::Tx& tx,
                                  const std::vector<std::string>& names, TallyForm form) override;
  Status CreateLogVoteTx(const RequestContext& ctx, db::Tx& tx, std::string_view email,
                         std::int64_t userId, const common::Time& voteTime) override;

  Result<TmpEmailTables> CreateTmpEmailTx(const RequestContext& ctx, db::Tx& tx,
                                          TmpEmailTables row) override;
  Result<TmpEmailTables> GetTmpEmailByEmail(const RequestContext& ctx,
                                            std::string_view email) override;

  Result<std::optional<std::vector<DashboardVoteResp>>> GetDashboardVoteInfo(
      const RequestContext& ctx) override;

  Result<ListPage<UsersComp>> GetUsersListComp(const RequestContext& ctx, Pagination& pagination,
                                               std::string_view filter) override;
  Result<UsersComp> GetUserCompById(const RequestContext& ctx, std::uint64_t id) override;
  Result<UserTables> CreateUsersTx(const RequestContext& ctx, db::Tx& tx,
                                   UserTables user) override;
  Result<UserTables> UpdateUserImage(const RequestContext& ctx, db::Tx& tx, std::uint64_t id,
                                     std::string_view photo) override;
  Result<UserTables> UpdateUserById(const RequestContext& ctx, db::Tx& tx,
                                    const InputUser& input, std::uint64_t id) override;
  Status DeleteUserById(const RequestContext& ctx, std::uint64_t id) override;

  Result<ListPage<AlatTables>> GetAlatList(const RequestContext& ctx, Pagination& pagination,
                                           std::string_view filter) override;
  Result<AlatTables> GetAlatById(const RequestContext& ctx, std::int64_t id) override;
  Result<AlatTables> CreateAlatTx(const RequestContext& ctx, db::Tx& tx,
                                  AlatTables row) override;
  Result<AlatTables> UpdateAlatByIdTx(const RequestContext& ctx, db::Tx& tx,
                                      const InputAlat& input, std::int64_t id) override;
  Status DeleteAlatById(const RequestContext& ctx, std::int64_t id) override;

 private:
  // The handle, or the error every operation answers while the server has no database.
  Result<db::DB*> Handle() const;
};

// The process-wide data-access object, connected by the server start-up.
Server& ModelServer();
inline modelInterface& Model() { return ModelServer(); }

}  // namespace model
