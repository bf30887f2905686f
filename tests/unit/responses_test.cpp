/*
 * Checks the JSON envelope that answers are wrapped in, byte for byte, and the HTTP status sent
 * with it. EncodeEnvelope is tested on its own first, then SuccesResponses and ErrorResponses are
 * run on a real http::Context through Answered. The code inside the envelope and the HTTP status
 * are separate values and often differ.
 */
#include "responses/responses.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "http/context.h"
#include "model/pagination.h"
#include "utils/pagination.h"

namespace {

TEST(EnvelopeTest, IndexAnswerIsByteExact) {
  // The whole text is compared, so the order of the members counts too. An empty list is written
  // as [] and a null pointer as null, and the two must not be swapped.
  EXPECT_EQ(responses::EncodeEnvelope(200, "Success", "Welcome to TALLIROW", false,
                                      json::kEmptyList, nullptr),
            R"({"meta":{"code":200,"status":"Success","message":"Welcome to TALLIROW",)"
            R"("is_paginated":false},"pagination":[],"data":null})");
  EXPECT_EQ(responses::EncodeEnvelope(400, "Error", "Welcome to TALLIROW", false, json::kEmptyList,
                                      nullptr),
            R"({"meta":{"code":400,"status":"Error","message":"Welcome to TALLIROW",)"
            R"("is_paginated":false},"pagination":[],"data":null})");
}

TEST(EnvelopeTest, PaginationAndDataAreWrittenAsPassed) {
  model::PaginationDetails block;
  block.TotalRows = 1;
  block.PerPage = 10;
  block.CurrentPage = 1;
  block.LastPage = 1;
  block.From = 1;
  block.To = 1;
  EXPECT_EQ(responses::EncodeEnvelope(200, "Success", "ok", true, block, std::vector<int>{7}),
            R"({"meta":{"code":200,"status":"Success","message":"ok","is_paginated":true},)"
            R"("pagination":{"total_data":1,"per_page":10,"current_page":1,"last_page":1,)"
            R"("from":1,"to":1,"next_page_url":null,"prev_page_url":null},"data":[7]})");
  EXPECT_EQ(responses::EncodeEnvelope(400, "Error", "a<b", false, utils::Pagination, nullptr),
            R"({"meta":{"code":400,"status":"Error","message":"a\u003cb","is_paginated":false},)"
            R"("pagination":null,"data":null})");
}

// JSON has no form for NaN, so the encoder has to give no document at all rather than a broken
// one.
TEST(EnvelopeTest, UnencodableDataGivesNoDocument) {
  EXPECT_EQ(responses::EncodeEnvelope(200, "Success", "x", false, nullptr, std::nan("")),
            std::nullopt);
}

TEST(EnvelopeTest, ErrorStatusFollowsTheCodeOnlyFor401403And449) {
  // The three codes 401, 403 and 449 pass through as the HTTP status. Everything else becomes 400,
  // even 200, 500 and a negative code.
  const std::vector<std::pair<std::int64_t, unsigned>> cases = {{400, 400}, {401, 401}, {403, 403},
                                                                {449, 449}, {404, 400}, {200, 400},
                                                                {500, 400}, {-1, 400}};
  for (const auto& [code, status] : cases) EXPECT_EQ(responses::ErrorStatus(code), status) << code;
}

struct Answer {
  unsigned status;
  std::string content_type, body;
  bool aborted;
};

// Runs one responder on a fresh context and copies out what it left there. The copies are needed
// because the context and its request end with this function.
template <class Respond>
Answer Answered(Respond respond) {
  const http::Request request{http::bhttp::verb::get, "/api/v1/", 11};
  http::Context c(request, "127.0.0.1");
  respond(c);
  return {c.response().result_int(), std::string(c.response()[http::bhttp::field::content_type]),
          c.response().body(), c.aborted()};
}

TEST(EnvelopeTest, SuccessAlwaysAnswers200AndErrorsChooseTheirStatus) {
  // The 201 shows up only inside the envelope; the HTTP status stays 200.
  const Answer created = Answered([](http::Context& c) {
    responses::SuccesResponses(c, 201, "Success", "made", false, nullptr, nullptr);
  });
  EXPECT_EQ(created.status, 200u);
  EXPECT_EQ(created.content_type, "application/json; charset=utf-8");
  EXPECT_EQ(created.body,
            R"({"meta":{"code":201,"status":"Success","message":"made","is_paginated":false},)"
            R"("pagination":null,"data":null})");
  EXPECT_FALSE(created.aborted);

  // The client gets HTTP 400 while the envelope still says 404, so the real code has to be read
  // from the body.
  const Answer not_found = Answered([](http::Context& c) {
    responses::ErrorResponses(c, 404, "Error", "Data tidak ditemukan", false, utils::Pagination,
                              nullptr);
  });
  EXPECT_EQ(not_found.status, 400u);
  EXPECT_NE(not_found.body.find(R"("code":404)"), std::string::npos);

  const Answer forbidden = Answered([](http::Context& c) {
    responses::ErrorResponses(c, 403, "Error", "x", false, nullptr, nullptr);
  });
  EXPECT_EQ(forbidden.status, 403u);
}

TEST(EnvelopeTest, UnencodableAnswerKeepsStatusWithEmptyBodyAndEndsTheRequest) {
  const Answer a = Answered([](http::Context& c) {
    // NaN makes the encoding fail after the status and content type are decided. The body stays
    // empty and the context is marked aborted, which the successful answer above is not.
    responses::SuccesResponses(c, 200, "Success", "x", false, nullptr, std::nan(""));
  });
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.content_type, "application/json; charset=utf-8");
  EXPECT_EQ(a.body, "");
  EXPECT_TRUE(a.aborted);
}

}  // namespace
