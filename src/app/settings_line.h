#pragma once

#include <string>

#include "http/server.h"

namespace app {

// The one start-up line that names the effective configuration: every setting by its
// environment key, then the values in force after defaults (`options` gives the timeouts).
// Secrets (passwords, keys, the JWT secret) show only "(set)" or "(empty)", never their
// text, so the line is safe in any log. `trusted_proxies_valid` false shows the proxies in
// force as "(invalid)": start-up ends right after the line.
std::string SettingsLine(const http::ServerOptions& options, bool trusted_proxies_valid = true);

}  // namespace app
