#include "db/mysql/tls_guard.h"

#include <errmsg.h>
#include <mysql/plugin_auth.h>

#include <cstdio>
#include <mutex>

namespace db::mysql {
namespace {

constexpr const char* kGuardName = "tallirow_tls_required";

// A login method as the client library's plugin interface lays it out (its type 2, version
// 1.0). The package's own declaration cannot be included: its header names another that
// the package does not ship.
constexpr int kAuthenticationPlugin = 2;
constexpr unsigned kAuthenticationInterface = 0x0100;
struct AuthenticationPlugin {
  MYSQL_CLIENT_PLUGIN_HEADER
  int (*authenticate_user)(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql);
};

int GuardLogin(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql) {
  if ((mysql->server_capabilities & CLIENT_SSL) == 0) {
    // The plugin interface's way to report: the error set on the connection, CR_ERROR.
    mysql->net.last_errno = CR_SSL_CONNECTION_ERROR;
    std::snprintf(mysql->net.last_error, sizeof mysql->net.last_error, "%s",
                  "TLS is required, but the server does not support it");
    std::snprintf(mysql->net.sqlstate, sizeof mysql->net.sqlstate, "%s", "HY000");
    return CR_ERROR;
  }
  // The library starts TLS with this first packet; the server then asks for its own method.
  return vio->write_packet(vio, nullptr, 0) ? CR_ERROR : CR_OK;
}

AuthenticationPlugin guard_plugin{
    kAuthenticationPlugin,
    kAuthenticationInterface,
    kGuardName,
    "tallirow",
    "Refuses a server without TLS before the login",
    {1, 0, 0},
    "BSD",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    GuardLogin,
};

}  // namespace

void RequireTls(MYSQL* mysql) {
  static std::once_flag registered;
  std::call_once(registered, [mysql] {
    mysql_client_register_plugin(mysql, reinterpret_cast<st_mysql_client_plugin*>(&guard_plugin));
  });
  mysql_optionsv(mysql, MYSQL_DEFAULT_AUTH, kGuardName);
}

}  // namespace db::mysql
