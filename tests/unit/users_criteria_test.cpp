/*
 * Checks the two halves of the user list filter. SearchCriteria turns a parsed query into a text
 * of key:value pairs joined by commas, and InterpretUsersCriteria turns such a text into a WHERE
 * clause, its bound parameters and an ORDER BY text. NameSearchPattern supplies the LIKE pattern
 * for a name search. The halves know different keys: the builder leaves out level_id and order,
 * while the interpreter gives comp_id, role_id, outlet_id and guest no condition.
 */
#include "model/users_criteria.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/users/criteria.h"

namespace {

TEST(UsersSearchCriteriaTest, BuilderOrderFirstValuesAndEmptyValuesLeftOut) {
  struct Case {
    std::string query, criteria;
  };
  // The output follows the builder's own key order, not that of the query. The first value of a
  // repeated key decides even when it is empty, so "search=&search=b" yields nothing.
  const std::vector<Case> cases = {
      {"", ""},
      {"page=2&limit=5", ""},
      {"search=budi", "search:budi"},
      {"guest=1&outlet_id=3&search=bor&role_id=", "search:bor,outlet_id:3,guest:1"},
      {"comp_id=7&role_id=2", "comp_id:7,role_id:2"},
      {"search=a&search=b", "search:a"},
      {"search=&search=b", ""},
      {"search=a%2Cb%3Ac", "search:a,b:c"},  // values are copied verbatim
      {"search=J+Doe", "search:J Doe"},
      {"level_id=1&order=user_nama:asc", ""},  // not keys of this builder
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(controller::users::SearchCriteria(http::ParseQuery(tc.query)), tc.criteria)
        << tc.query;
  }
}

// Prefixes each parameter with its type, so that the number 2 ("i:2") and the text "2" ("s:2")
// can't be confused. Values of other types are left out.
std::vector<std::string> Texts(const std::vector<db::Value>& params) {
  std::vector<std::string> out;
  for (const auto& p : params) {
    if (const auto* s = std::get_if<std::string>(&p)) out.push_back("s:" + *s);
    if (const auto* i = std::get_if<std::int64_t>(&p)) out.push_back("i:" + std::to_string(*i));
  }
  return out;
}

TEST(UsersListCriteriaTest, ConditionsParamsAndOrder) {
  const std::string kByName = " WHERE LOWER(\"user\".user_nama) LIKE ? ESCAPE '!'";
  const std::string kDefaultOrder = "\"user\".user_id desc";
  struct Case {
    std::string filter, where;
    std::vector<std::string> params;
    std::string order;
  };
  // A repeated search keeps the last value, but each level_id adds a condition. The level
  // conditions come before the name condition wherever search stood, and the parameters must
  // follow the same order as the question marks. An order needs exactly a listed column and a
  // direction; a bad one leaves an earlier good one in place. That text becomes SQL directly,
  // hence the fixed lists.
  const std::vector<Case> cases = {
      {"", "", {}, kDefaultOrder},
      {"search:BuDi", kByName, {"s:%budi%"}, kDefaultOrder},
      {"search:a,search:b", kByName, {"s:%b%"}, kDefaultOrder},
      {"search:a:b", kByName, {"s:%a%"}, kDefaultOrder},
      {"search::x", kByName, {"s:%%"}, kDefaultOrder},
      {"search", "", {}, kDefaultOrder},
      {"comp_id:1,role_id:2,outlet_id:3,guest:4", "", {}, kDefaultOrder},
      {"SEARCH:x", "", {}, kDefaultOrder},
      {"level_id:2", " WHERE \"user\".level_id = ?", {"i:2"}, kDefaultOrder},
      {"level_id:2,search:x,level_id:abc",
       " WHERE \"user\".level_id = ? AND \"user\".level_id = ? AND LOWER(\"user\".user_nama) "
       "LIKE ? ESCAPE '!'",
       {"i:2", "s:abc", "s:%x%"},
       kDefaultOrder},
      {"order:user_nama:asc", "", {}, "\"user\".user_nama asc"},
      {"order:level_name:DeSc", "", {}, "level.level_name desc"},
      {"order:user_votes:asc,order:last_ip:desc", "", {}, "\"user\".last_ip desc"},
      {"order:last_ip:desc,order:bogus:asc", "", {}, "\"user\".last_ip desc"},
      // Anything outside the fixed lists leaves the order alone.
      {"order:user_pass:asc", "", {}, kDefaultOrder},
      {"order:USER_NAMA:asc", "", {}, kDefaultOrder},
      {"order:user_nama:up", "", {}, kDefaultOrder},
      {"order:user_id;drop table x:asc", "", {}, kDefaultOrder},
      {"order:user_nama:asc:x", "", {}, kDefaultOrder},
      {"order:user_nama", "", {}, kDefaultOrder},
  };
  for (const auto& tc : cases) {
    const auto f = model::InterpretUsersCriteria(tc.filter);
    EXPECT_EQ(f.where, tc.where) << tc.filter;
    EXPECT_EQ(Texts(f.params), tc.params) << tc.filter;
    EXPECT_EQ(f.order_by, tc.order) << tc.filter;
  }
}

TEST(UsersListCriteriaTest, SearchPatternKeepsWildcardsAndLowersUnicode) {
  struct Case {
    std::string value, pattern;
  };
  // The SQL names "!" as its escape character, so "a!b" must become "a!!b", while a backslash
  // stays as it is. "%" and "_" keep their wildcard meaning. A closing capital sigma becomes the
  // plain small one, and the invalid byte 0xff becomes U+FFFD.
  const std::vector<Case> cases = {
      {"Ana", "%ana%"},
      {"50%_off", "%50%_off%"},
      {"a!b", "%a!!b%"},
      {"back\\", "%back\\%"},
      {"O'Brien \"x\"", "%o'brien \"x\"%"},
      {"ÉLODIE ÇA", "%élodie ça%"},
      {"ΣΑΣ", "%σασ%"},
      {"bad\xff", "%bad\xef\xbf\xbd%"},
  };
  for (const auto& tc : cases) EXPECT_EQ(model::NameSearchPattern(tc.value), tc.pattern);
}

}  // namespace
