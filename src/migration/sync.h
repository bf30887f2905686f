#pragma once

#include "common/result.h"
#include "db/db.h"
#include "migration/schema.h"

namespace migration {

// Creates `table` when missing; otherwise adds its missing columns, unique constraints,
// indexes and references and corrects its column types. Never drops anything.
common::Status SyncTable(db::Executor& db, const Table& table);

// SyncTable for every declared table, in order, then the search index; stops at the first
// failure.
common::Status SyncAll(db::Executor& db);

}  // namespace migration
