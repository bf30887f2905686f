#pragma once

#include <string>

#include "http/context.h"

// The equipment catalogue's handlers.
namespace controller::alat {

// The list's criteria string from the query: "search", "comp_id", "outlet_id",
// "start_date" and "end_date", in that order, each with its first value; empty values
// are left out.
std::string BuildSearchCriteriaList(const http::Context& c);

void GetAllAlat(http::Context& c);
void GetAlatById(http::Context& c);
void CreateAlat(http::Context& c);
void UpdateAlatById(http::Context& c);
void DeleteAlatById(http::Context& c);

}  // namespace controller::alat
