#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/dialect.h"

namespace {

struct Case {
  std::string sql;
  std::string postgres;
  std::string mysql;
};

TEST(DbDialectTest, TranslatesPlaceholdersAndIdentifiersOutsideLiteralsAndComments) {
  const std::vector<Case> cases = {
      {R"(SELECT user_id FROM "user" WHERE user_email = ? AND user_nama = ?)",
       R"(SELECT user_id FROM "user" WHERE user_email = $1 AND user_nama = $2)",
       "SELECT user_id FROM `user` WHERE user_email = ? AND user_nama = ?"},
      {"SELECT '?', ? FROM t", "SELECT '?', $1 FROM t", "SELECT '?', ? FROM t"},
      {"SELECT 'it''s ?' WHERE a = ?", "SELECT 'it''s ?' WHERE a = $1",
       "SELECT 'it''s ?' WHERE a = ?"},
      // A double-quoted word inside a literal is text, not an identifier.
      {R"(SELECT '"user"' FROM "user")", R"(SELECT '"user"' FROM "user")",
       "SELECT '\"user\"' FROM `user`"},
      {R"(SELECT "odd?name" FROM t WHERE x = ?)", R"(SELECT "odd?name" FROM t WHERE x = $1)",
       "SELECT `odd?name` FROM t WHERE x = ?"},
      {R"(SELECT "a""b", "we`ird")", R"(SELECT "a""b", "we`ird")", "SELECT `a\"b`, `we``ird`"},
      {"SELECT 1 -- why?\n, ?", "SELECT 1 -- why?\n, $1", "SELECT 1 -- why?\n, ?"},
      {"SELECT /* \"x\" ? */ ?", "SELECT /* \"x\" ? */ $1", "SELECT /* \"x\" ? */ ?"},
      {"SELECT `a?` FROM t WHERE b = ?", "SELECT `a?` FROM t WHERE b = $1",
       "SELECT `a?` FROM t WHERE b = ?"},
      // An unterminated literal swallows the rest: nothing in it is translated.
      {"SELECT 'open ? \"x\"", "SELECT 'open ? \"x\"", "SELECT 'open ? \"x\""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(db::Translate(c.sql, db::Dialect::kPostgres), c.postgres) << c.sql;
    EXPECT_EQ(db::Translate(c.sql, db::Dialect::kMySQL), c.mysql) << c.sql;
  }
}

TEST(DbDialectTest, MysqlBackslashEscapesInsideLiteralsOnly) {
  // MySQL reads \' as a quote inside a literal; PostgreSQL (standard strings) does not,
  // so there the literal ends at the backslash-quote and the next ? is a placeholder.
  const std::string sql = R"(SELECT 'a\' "b" ?' , ?)";
  EXPECT_EQ(db::Translate(sql, db::Dialect::kMySQL), sql);
  EXPECT_EQ(db::Translate(sql, db::Dialect::kPostgres), R"(SELECT 'a\' "b" $1' , ?)");
}

TEST(DbDialectTest, CachedTranslationMatchesAndKeepsDialectsApart) {
  const std::string sql = R"(UPDATE "user" SET photo = ? WHERE user_id = ?)";
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(db::TranslateCached(sql, db::Dialect::kPostgres),
              R"(UPDATE "user" SET photo = $1 WHERE user_id = $2)");
    EXPECT_EQ(db::TranslateCached(sql, db::Dialect::kMySQL),
              "UPDATE `user` SET photo = ? WHERE user_id = ?");
  }
}

}  // namespace
