#pragma once

#include <string>
#include <vector>

#include "http/context.h"
#include "http/router.h"

namespace app {

// Connects the database and the storage client, builds the router and serves until the
// process is asked to stop. Start-up failures end the process with one fatal line.
void StartApp();

// The origins admitted by CORSMiddleware: CORS_ALLOWED_ORIGINS (comma-separated) when set,
// otherwise the built-in list.
std::vector<std::string> whiteList();

http::HandlerFunc CORSMiddleware(std::vector<std::string> whiteList);
http::HandlerFunc ValidateKeyMiddleware();

// The router with its global middleware and the whole route table.
void BuildRouter(http::Router& router);
// Registers the route table.
void route(http::Router& router);

// The listening port: MAIN_PORT unless it is empty, "0", blank or "null" in any case.
std::string ListenPort(const std::string& mport);

}  // namespace app
