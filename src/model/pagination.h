#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace json {
class Writer;
}

namespace model {

// The paging request of one list call; never sent to a client.
struct Pagination {
  std::int64_t Limit = 10;
  std::int64_t Page = 1;
  std::string Sort = "id asc";
};

// The paging block of a list answer.
struct PaginationDetails {
  std::int64_t TotalRows = 0;
  std::int64_t PerPage = 0;
  std::int64_t CurrentPage = 0;
  std::int64_t LastPage = 0;
  std::int64_t From = 0;
  std::int64_t To = 0;
  std::optional<std::string> NextPage;
  std::optional<std::string> PrevPage;

  void WriteJson(json::Writer& w) const;
};

}  // namespace model
