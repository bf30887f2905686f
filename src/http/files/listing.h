#pragma once

#include <string>

#include "http/context.h"

namespace http {

// Answers with an HTML list of the directory's entries, sorted by name, directories with a
// trailing slash; 500 "Error reading directory" when it cannot be read.
void DirectoryListing(Context& c, const std::string& dir);

}  // namespace http
