#pragma once

#include <string>
#include <string_view>

#include "db/db.h"

namespace db {

// Turns SQL written once ("?" placeholders, double-quoted identifiers) into the dialect's
// form: PostgreSQL numbers the placeholders ($1, $2, ...), MySQL quotes identifiers with
// backticks. String literals, quoted identifiers and comments are copied untouched, so a
// "?" inside them is not a placeholder.
std::string Translate(std::string_view sql, Dialect dialect);

// Translate with a process-wide cache: the service runs the same few statements over and
// over. Statements beyond the cache's capacity are translated each time.
std::string TranslateCached(std::string_view sql, Dialect dialect);

}  // namespace db
