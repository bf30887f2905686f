#pragma once

// The schema commands of the executable. Both connect over TCP with a Server of their own
// and write their progress lines through the process logger; a failure ends the process
// with status 1.
namespace migration {

// Creates the eight tables, or brings existing ones up to their declarations: missing
// columns, indexes and constraints are added and column types corrected. Nothing is
// dropped and no row is touched, so a second run changes nothing.
void Migrate();

// Connects and reports; writes nothing.
void CreateDefaultData();

}  // namespace migration
