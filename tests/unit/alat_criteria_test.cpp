/*
 * Checks how the query string of an alat list request becomes the comma-separated criteria list,
 * by building a GET request for each case and comparing the returned string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/alat/alat.h"

namespace {

std::string Criteria(std::string target) {
  const http::Request req{http::bhttp::verb::get, target, 11};
  const http::Context c(req, "127.0.0.1");
  return controller::alat::BuildSearchCriteriaList(c);
}

TEST(AlatCriteriaTest, BuilderOrderFirstValuesAndNoEmptyItems) {
  struct Case {
    std::string query;
    std::string want;
  };
  // Item order is fixed by the builder, not by the query: end_date opens the fourth query but
  // closes its list. Empty values, repeats after the first and keys such as role_id add no item.
  const std::vector<Case> cases = {
      {"", ""},
      {"?outlet_id=3&search=bor&end_date=", "search:bor,outlet_id:3"},
      {"?search=a&search=b", "search:a"},
      {"?end_date=2025-07-31&start_date=2025-07-01&outlet_id=2&comp_id=5&search=x",
       "search:x,comp_id:5,outlet_id:2,start_date:2025-07-01,end_date:2025-07-31"},
      // Values are copied verbatim after decoding: commas and colons survive here and are
      // read as item separators by the list.
      {"?search=x%2Corder%3Anama%3Adesc", "search:x,order:nama:desc"},
      {"?end_date=2025-07-01+10%3A30", "end_date:2025-07-01 10:30"},
      {"?role_id=1&guest=1&page=2", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Criteria("/api/v1/alat/" + c.query), c.want) << c.query;
  }
}

}  // namespace
