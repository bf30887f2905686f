/*
 * Works out the page count, row range and neighbour links of a paginated list.
 */
#include "utils/pagination.h"

#include <string>

namespace utils {
namespace {

std::string PageLink(std::string_view baseURL, std::string_view nameModul, std::int64_t page,
                     std::int64_t limit) {
  std::string link;
  // The 48 covers 14 fixed characters and 34 digits; longer numbers just make the string grow.
  link.reserve(baseURL.size() + nameModul.size() + 48);
  link.append(baseURL).append("/").append(nameModul);
  link.append("?page=").append(std::to_string(page));
  link.append("&limit=").append(std::to_string(limit));
  return link;
}

}  // namespace

model::PaginationDetails CalculatePaginationDetails(std::int64_t totalRows,
                                                    model::Pagination pagination,
                                                    std::string_view baseURL,
                                                    std::string_view nameModul) {
  const std::int64_t limit = pagination.Limit;
  const std::int64_t page = pagination.Page;
  model::PaginationDetails details;
  // Must precede the division, which a limit of zero would break.
  if (limit < 1) return details;
  std::int64_t lastPage = totalRows / limit;
  // Rounds up: 25 rows at 10 per page make 3 pages. No rows make 0, so page 1 is then past the
  // end.
  if (totalRows % limit != 0) ++lastPage;
  if (page <= 0) return details;
  // Past the end, only LastPage is filled in.
  if (page > lastPage) {
    details.LastPage = lastPage;
    return details;
  }
  details.TotalRows = totalRows;
  details.PerPage = limit;
  details.CurrentPage = page;
  details.LastPage = lastPage;
  // page <= lastPage keeps limit*(page-1) below totalRows; limit*page may pass the int64
  // range only on the last page, where it is at least totalRows anyway.
  details.From = limit * (page - 1) + 1;
  // With 25 rows at 10 per page, page 2 covers 11 to 20 and page 3 covers 21 to 25.
  details.To = page < lastPage ? limit * page : totalRows;
  if (page < lastPage) details.NextPage = PageLink(baseURL, nameModul, page + 1, limit);
  if (page > 1) details.PrevPage = PageLink(baseURL, nameModul, page - 1, limit);
  return details;
}

}  // namespace utils
