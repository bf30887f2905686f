#pragma once

#include "common/result.h"
#include "db/db.h"

namespace migration {

// On PostgreSQL, a trigram index that serves the user list's name search (a LIKE with
// wildcards on both sides of LOWER(user_nama)), which otherwise reads the whole table.
// Needs the pg_trgm extension; where it is not installed and cannot be created by this
// role, nothing is done. Idempotent. Nothing on MySQL.
common::Status EnsureNameSearchIndex(db::Executor& db);

}  // namespace migration
