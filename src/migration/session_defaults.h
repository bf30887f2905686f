#pragma once

#include <string_view>

#include "common/result.h"
#include "db/db.h"

namespace migration {

// Behind a transaction pooler the server sends no session settings, so what a direct
// connection sets for itself (the time zone `zone`, ISO dates) becomes the default of this
// role in this database, for every server connection the pooler opens from now on.
common::Status SetPooledSessionDefaults(db::DB& db, std::string_view zone);

// The migration's own sessions lack those settings too; converting a date-time column
// without zone reads its values in the session's zone. Each table is therefore brought up
// to date in a transaction of its own that sets the zone for itself (SyncAll otherwise).
common::Status SyncAllInZone(db::DB& db, std::string_view zone);

}  // namespace migration
