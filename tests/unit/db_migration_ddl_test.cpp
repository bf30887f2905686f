/*
 * Pins the SQL text that the migration code generates for PostgreSQL and MySQL, along with the
 * order of the declared tables. The tests pick real schema declarations through TableNamed and
 * ColumnNamed, pass them to generators such as CreateTableSql or AlterColumnSql, and compare the
 * returned strings without a database. A schema edit to a covered table or column therefore shows
 * up here as a text mismatch. The generators quote identifiers with double quotes for both
 * dialects, and db::Translate is the later step that turns them into MySQL backticks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/dialect.h"
#include "migration/ddl.h"
#include "migration/schema.h"

namespace {

using db::Dialect;
using migration::ColumnInfo;

// The reference points into the container behind Tables(), so nothing is copied. An unknown name
// throws, which gtest reports as a failure of the calling test, so callers need no null check.
const migration::Table& TableNamed(std::string_view name) {
  for (const auto& t : migration::Tables()) {
    if (t.name == name) return t;
  }
  throw std::runtime_error("no table " + std::string(name));
}

// The result refers into t.columns and must not outlive the table.
const migration::Column& ColumnNamed(const migration::Table& t, std::string_view name) {
  for (const auto& c : t.columns) {
    if (c.name == name) return c;
  }
  throw std::runtime_error("no column " + std::string(name));
}

// Comparing whole vectors fixes the order as well as the names. The order matters because
// company_user has a foreign key to user, so user has to exist first. An added "level" table would
// fail here too, even though user has a level_id column.
TEST(DbMigrationDdlTest, DeclaresTheEightTablesInReferenceOrderWithoutLevel) {
  std::vector<std::string> names;
  for (const auto& t : migration::Tables()) names.emplace_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"tmp_email", "user", "data_akun", "vote_artist",
                                             "log_vote", "login_auths", "company_user", "m_alat"}));
}

TEST(DbMigrationDdlTest, CreateTableUsesEachDialectsTypes) {
  const auto& user = TableNamed("user");
  // The generated key becomes BIGSERIAL, uniqueness is written inline on user_email, and the
  // primary key closes the column list.
  EXPECT_EQ(migration::CreateTableSql(user, Dialect::kPostgres),
            R"(CREATE TABLE "user" ("user_id" BIGSERIAL NOT NULL, "level_id" BIGINT, )"
            R"("user_nama" VARCHAR(255), "user_email" VARCHAR(255) UNIQUE, )"
            R"("user_pass" VARCHAR(255), "user_votes" BIGINT, "photo" VARCHAR(255), )"
            R"("time_vote" TIMESTAMPTZ DEFAULT CURRENT_TIMESTAMP, "id_tmp_email" BIGINT, )"
            R"("last_ip" VARCHAR(255), PRIMARY KEY ("user_id")))");
  // Here user_id is BIGINT UNSIGNED while its neighbours stay signed: MySQL accepts a foreign key
  // only if both integer columns agree in size and sign, and user.user_id is unsigned there.
  EXPECT_EQ(db::Translate(migration::CreateTableSql(TableNamed("company_user"), Dialect::kMySQL),
                          Dialect::kMySQL),
            "CREATE TABLE `company_user` (`id` BIGINT NOT NULL AUTO_INCREMENT, `comp_id` BIGINT, "
            "`user_id` BIGINT UNSIGNED, `outlet_id` BIGINT, `shift_id` BIGINT, `role_id` BIGINT, "
            "`created_at` DATETIME(3) DEFAULT CURRENT_TIMESTAMP(3), "
            "`updated_at` DATETIME(3) DEFAULT CURRENT_TIMESTAMP(3), `deleted_at` DATETIME(3), "
            "PRIMARY KEY (`id`), CONSTRAINT `fk_company_user_user` FOREIGN KEY (`user_id`) "
            "REFERENCES `user` (`user_id`) ON UPDATE CASCADE ON DELETE CASCADE)");
  const auto& alat = TableNamed("m_alat");
  // One declared column maps to a different type per dialect: harga is DECIMAL in PostgreSQL and
  // DOUBLE in MySQL.
  EXPECT_EQ(migration::TypeSql(ColumnNamed(alat, "harga"), Dialect::kPostgres), "DECIMAL");
  EXPECT_EQ(migration::TypeSql(ColumnNamed(alat, "harga"), Dialect::kMySQL), "DOUBLE");
  EXPECT_EQ(migration::TypeSql(ColumnNamed(alat, "ket"), Dialect::kMySQL), "LONGTEXT");
  const auto& auths = TableNamed("login_auths");
  EXPECT_EQ(migration::ColumnSql(ColumnNamed(auths, "auth_uuid"), Dialect::kPostgres),
            R"("auth_uuid" VARCHAR(255) NOT NULL)");
}

TEST(DbMigrationDdlTest, LookupIndexesPerDialect) {
  const auto& pool = TableNamed("tmp_email");
  const auto& artists = TableNamed("vote_artist");
  // ASSERT rather than EXPECT, because indexes[0] is read below and an empty list must end the
  // test first.
  ASSERT_EQ(pool.indexes.size(), 1u);
  ASSERT_EQ(artists.indexes.size(), 1u);
  // The MySQL index covers only the first 191 characters of te_email, which narrows a lookup but
  // could not enforce uniqueness of whole values. PostgreSQL gets no prefix.
  EXPECT_EQ(migration::CreateIndexSql(pool, pool.indexes[0], Dialect::kMySQL),
            R"(CREATE INDEX "idx_tmp_email_te_email" ON "tmp_email" ("te_email"(191)))");
  EXPECT_EQ(migration::CreateIndexSql(pool, pool.indexes[0], Dialect::kPostgres),
            R"(CREATE INDEX "idx_tmp_email_te_email" ON "tmp_email" ("te_email"))");
  EXPECT_EQ(migration::CreateIndexSql(artists, artists.indexes[0], Dialect::kPostgres),
            R"(CREATE INDEX "idx_vote_artist_upper_va_nama" ON "vote_artist" (upper("va_nama")))");
  // An empty string means that this dialect gets no such index, so a caller has to skip it instead
  // of executing it.
  EXPECT_EQ(migration::CreateIndexSql(artists, artists.indexes[0], Dialect::kMySQL), "");
}

// Compares a declared column with a description of the existing one. The result is a list of
// statements in execution order, and an empty list means the column is left alone.
TEST(DbMigrationDdlTest, AlterColumnOnlyWhereTheExistingColumnDiffers) {
  const auto& pool = TableNamed("tmp_email");
  const auto& user = TableNamed("user");
  const auto& auths = TableNamed("login_auths");
  const auto& flag = ColumnNamed(pool, "te_flag");
  const auto& update = ColumnNamed(pool, "te_update");
  const auto& key = ColumnNamed(pool, "te_id");
  const auto& email = ColumnNamed(user, "user_email");
  const auto& uuid = ColumnNamed(auths, "auth_uuid");
  const auto& ip = ColumnNamed(pool, "ip");

  // The table and column members are references, so they rely on the schema objects outliving the
  // case list.
  struct Case {
    const char* name;
    const migration::Table& table;
    const migration::Column& column;
    ColumnInfo info;
    Dialect dialect;
    std::vector<std::string> want;
  };
  // The values read as type, full MySQL column type, character length, time precision, nullable,
  // default, and generated key. A length or precision of -1 means that it does not apply.
  const ColumnInfo pg_bigint{"bigint", "", -1, -1, true, "", false};
  // PostgreSQL gets one statement per difference. A surplus NOT NULL is dropped, but a missing one
  // is not added, as that would fail on rows holding null. The nextval default of a serial key is
  // no difference, so only its type changes. MySQL gets a single MODIFY COLUMN that restates the
  // whole definition, because attributes left out of it would be lost.
  const std::vector<Case> cases = {
      {"pg up to date", pool, flag, pg_bigint, Dialect::kPostgres, {}},
      {"pg integer widened",
       pool,
       flag,
       {"integer", "", -1, -1, true, "", false},
       Dialect::kPostgres,
       {R"(ALTER TABLE "tmp_email" ALTER COLUMN "te_flag" TYPE BIGINT USING "te_flag"::BIGINT)"}},
      {"pg serial key widened",
       pool,
       key,
       {"integer", "", -1, -1, false, "nextval('tmp_email_te_id_seq'::regclass)", true},
       Dialect::kPostgres,
       {R"(ALTER TABLE "tmp_email" ALTER COLUMN "te_id" TYPE BIGINT USING "te_id"::BIGINT)"}},
      {"pg missing default and NOT NULL lifted",
       pool,
       update,
       {"timestamp with time zone", "", -1, 6, false, "", false},
       Dialect::kPostgres,
       {R"(ALTER TABLE "tmp_email" ALTER COLUMN "te_update" SET DEFAULT CURRENT_TIMESTAMP)",
        R"(ALTER TABLE "tmp_email" ALTER COLUMN "te_update" DROP NOT NULL)"}},
      {"pg declared NOT NULL left nullable",
       auths,
       uuid,
       {"character varying", "", 255, -1, true, "", false},
       Dialect::kPostgres,
       {}},
      {"pg varchar length",
       user,
       email,
       {"character varying", "", 100, -1, true, "", false},
       Dialect::kPostgres,
       {R"(ALTER TABLE "user" ALTER COLUMN "user_email" TYPE VARCHAR(255) USING )"
        R"("user_email"::text)"}},
      {"pg double through its text",
       TableNamed("m_alat"),
       ColumnNamed(TableNamed("m_alat"), "harga"),
       {"double precision", "", -1, -1, true, "", false},
       Dialect::kPostgres,
       {R"(ALTER TABLE "m_alat" ALTER COLUMN "harga" TYPE DECIMAL USING "harga"::text::numeric)"}},
      {"mysql up to date",
       pool,
       update,
       {"datetime", "datetime(3)", -1, 3, true, "current_timestamp(3)", false},
       Dialect::kMySQL,
       {}},
      {"mysql precision",
       pool,
       update,
       {"datetime", "datetime", -1, 0, true, "current_timestamp()", false},
       Dialect::kMySQL,
       {R"(ALTER TABLE "tmp_email" MODIFY COLUMN "te_update" DATETIME(3) DEFAULT )"
        "CURRENT_TIMESTAMP(3)"}},
      {"mysql signedness",
       user,
       ColumnNamed(user, "user_id"),
       {"bigint", "bigint(20)", -1, -1, false, "", true},
       Dialect::kMySQL,
       {R"(ALTER TABLE "user" MODIFY COLUMN "user_id" BIGINT UNSIGNED NOT NULL AUTO_INCREMENT)"}},
      {"mysql text type",
       pool,
       ip,
       {"varchar", "varchar(64)", 64, -1, true, "", false},
       Dialect::kMySQL,
       {R"(ALTER TABLE "tmp_email" MODIFY COLUMN "ip" LONGTEXT)"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(migration::AlterColumnSql(c.table, c.column, c.info, c.dialect), c.want) << c.name;
  }
}

// PostgreSQL names an inline UNIQUE table_column_key, so user and user_email give
// user_user_email_key, while MySQL names the index after the column. Using the same names later
// keeps migrated and freshly created tables alike.
TEST(DbMigrationDdlTest, AddedConstraintsCarryTheNamesOfInlineOnes) {
  const auto& user = TableNamed("user");
  const auto& email = ColumnNamed(user, "user_email");
  EXPECT_EQ(migration::AddUniqueSql(user, email, Dialect::kPostgres),
            R"(ALTER TABLE "user" ADD CONSTRAINT "user_user_email_key" UNIQUE ("user_email"))");
  EXPECT_EQ(migration::AddUniqueSql(user, email, Dialect::kMySQL),
            R"(ALTER TABLE "user" ADD UNIQUE INDEX "user_email" ("user_email"))");
  const auto& company = TableNamed("company_user");
  ASSERT_EQ(company.foreign_keys.size(), 1u);
  EXPECT_EQ(migration::AddForeignKeySql(company, company.foreign_keys[0], Dialect::kPostgres),
            R"(ALTER TABLE "company_user" ADD CONSTRAINT "fk_company_user_user" FOREIGN KEY )"
            R"(("user_id") REFERENCES "user" ("user_id") ON UPDATE CASCADE ON DELETE CASCADE)");
}

}  // namespace
