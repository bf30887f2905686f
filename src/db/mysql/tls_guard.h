#pragma once

#include <mysql.h>

namespace db::mysql {

// The client library encrypts when the server offers TLS, but unless it also checks the
// certificate's host name it carries on in clear when the server offers none: the login
// (user name, database, the password's proof) would cross unencrypted. A login method of
// our own runs first, after the server's greeting and before the client's first word: it
// refuses a server without TLS there, and otherwise sends an empty login, now encrypted,
// upon which the server names its own method and the library goes on with that.
//
// Makes the connection `mysql` refuse a server without TLS before sending anything. Call
// before connecting.
void RequireTls(MYSQL* mysql);

}  // namespace db::mysql
