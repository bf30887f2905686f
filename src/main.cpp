#include <iostream>
#include <string_view>

#include "app/start_app.h"
#include "common/settings.h"
#include "migration/migration.h"

int main(int argc, char** argv) {
  // Undocumented: the settings table, for the tests that check the documents against it.
  // Before the loader, so that no .env line of its own mixes in.
  if (argc == 2 && std::string_view(argv[1]) == "--settings-table") {
    common::WriteSettingsTable(std::cout);
    return 0;
  }
  common::InitFunction();

  // Any argument at all means a command run: recognised ones run in the order given, the
  // rest are ignored, and the server is not started.
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if (arg == "migrate") {
        migration::Migrate();
      } else if (arg == "seed") {
        migration::CreateDefaultData();
      }
    }
    return 0;
  }
  app::StartApp();
}
