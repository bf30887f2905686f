/*
 * Writes the paging block as one JSON object under keys spelled out as literals, so renaming a
 * member leaves the client's keys unchanged.
 */
#include "model/pagination.h"

#include "json/writer.h"

namespace model {

void PaginationDetails::WriteJson(json::Writer& w) const {
  w.BeginObject();
  json::Field(w, "total_data", TotalRows);
  json::Field(w, "per_page", PerPage);
  json::Field(w, "current_page", CurrentPage);
  json::Field(w, "last_page", LastPage);
  json::Field(w, "from", From);
  json::Field(w, "to", To);
  json::Field(w, "next_page_url", NextPage);
  json::Field(w, "prev_page_url", PrevPage);
  w.EndObject();
}

}  // namespace model
