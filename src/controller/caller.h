#pragma once

#include "common/result.h"
#include "http/context.h"
#include "model/tables.h"

namespace controller {

// The one check of the caller's identity, for every handler that reads it (logout and
// equipment creation): the request's token must verify and its session row in
// login_auths must still exist with its user, both found by one statement. A token that does
// not verify, whose row is gone (logout, a newer login) or whose user is gone all fail alike,
// with a not-found error; a database that could not be asked gives its own failure. So a
// logout ends the token's power at once, not at its "exp".
common::Result<model::Auth> CallerSession(const http::Context& c);

}  // namespace controller
