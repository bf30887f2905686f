#include <string_view>

#include "app/start_app.h"
#include "common/settings.h"
#include "migration/migration.h"

int main(int argc, char** argv) {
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
