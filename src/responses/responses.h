#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/writer.h"

namespace http {
class Context;
}

// The answer envelope of every API handler: {"meta":{...},"pagination":...,"data":...}.
namespace responses {

struct meta_resp {
  std::int64_t Code = 0;
  std::string_view Status;
  std::string_view Msg;
  bool IsPaginated = false;

  void WriteJson(json::Writer& w) const {
    w.BeginObject();
    json::Field(w, "code", Code);
    json::Field(w, "status", Status);
    json::Field(w, "message", Msg);
    json::Field(w, "is_paginated", IsPaginated);
    w.EndObject();
  }
};

// Pagination and Data are any values json::Write accepts: nullptr (null),
// json::kEmptyList ([]), a record with WriteJson, an optional, a vector, ...
template <class P, class D>
struct ResponseData {
  meta_resp Meta;
  const P& Pagination;
  const D& Data;

  void WriteJson(json::Writer& w) const {
    w.BeginObject();
    json::Field(w, "meta", Meta);
    json::Field(w, "pagination", Pagination);
    json::Field(w, "data", Data);
    w.EndObject();
  }
};

// The encoded envelope, or nullopt when a value cannot be encoded (NaN or infinity).
template <class P, class D>
std::optional<std::string> EncodeEnvelope(std::int64_t metaCode, std::string_view metastatus,
                                          std::string_view metaMsg, bool ispaginated,
                                          const P& pagination, const D& payload) {
  return json::Encode(
      ResponseData<P, D>{{metaCode, metastatus, metaMsg, ispaginated}, pagination, payload});
}

// The HTTP status of an error answer: 401, 403 and 449 as given, 400 for every other code.
inline unsigned ErrorStatus(std::int64_t metaCode) {
  if (metaCode == 401 || metaCode == 403 || metaCode == 449) {
    return static_cast<unsigned>(metaCode);
  }
  return 400;
}

// Writes the status, the JSON content type and the body; an unencodable document leaves
// the body empty and ends the request.
void WriteEnvelope(http::Context& w, unsigned status, std::optional<std::string> body);

// Answers with HTTP 200 whatever metaCode says.
template <class P, class D>
void SuccesResponses(http::Context& w, std::int64_t metaCode, std::string_view metastatus,
                     std::string_view metaMsg, bool ispaginated, const P& pagination,
                     const D& payload) {
  WriteEnvelope(w, 200,
                EncodeEnvelope(metaCode, metastatus, metaMsg, ispaginated, pagination, payload));
}

template <class P, class D>
void ErrorResponses(http::Context& w, std::int64_t metaCode, std::string_view metastatus,
                    std::string_view metaMsg, bool ispaginated, const P& pagination,
                    const D& payload) {
  WriteEnvelope(w, ErrorStatus(metaCode),
                EncodeEnvelope(metaCode, metastatus, metaMsg, ispaginated, pagination, payload));
}

}  // namespace responses
