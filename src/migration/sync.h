#pragma once

#include "common/result.h"
#include "db/db.h"
#include "migration/schema.h"

namespace migration {

// Creates `table` when missing; otherwise adds its missing columns, unique constraints,
// indexes and references and corrects its column types. Never drops anything.
common::Status SyncTable(db::Executor& db, const Table& table);

// SyncTable for every declared table, in order, then the search index; a table whose sync
// fails is looked at and synced once more (another migration may have raced this one), and
// a second failure stops it.
common::Status SyncAll(db::Executor& db);

}  // namespace migration
