#pragma once

#include "common/result.h"
#include "db/db.h"
#include "migration/schema.h"

namespace migration {

// Creates `table` when missing; otherwise adds its missing columns, unique constraints,
// indexes and references and corrects its column types. Never drops anything.
common::Status SyncTable(db::Executor& db, const Table& table);

// SyncTable until it succeeds, up to a few times with short pauses: another migration
// running at the same time may have raced this one to the same statement.
common::Status SyncTableRacing(db::Executor& db, const Table& table);

// SyncTableRacing for every declared table, in order, then the search index; stops at the
// first failure.
common::Status SyncAll(db::Executor& db);

}  // namespace migration
