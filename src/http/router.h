#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/context.h"

namespace http {

struct RouteOptions {
  // Handlers that wait on the database or bcrypt run on the worker pool; the rest run on
  // the I/O thread that read the request.
  bool blocking = true;
  // Largest body accepted for this route; larger ones get 413 before being read.
  std::size_t body_limit = 1 << 20;
};

struct Route {
  bhttp::verb method;
  std::string pattern;
  std::vector<HandlerFunc> chain;  // route middlewares then the handler
  RouteOptions options;
};

// The outcome of matching a method and path against the table.
struct Match {
  enum class Kind { kFound, kRedirect, kNotFound } kind = Kind::kNotFound;
  const Route* route = nullptr;
  std::vector<std::pair<std::string, std::string>> params;
  std::string location;  // for kRedirect: the registered form of the path
};

// Exact paths, ":name" for one segment, a trailing "*name" for the rest of the path.
// A path that differs from a registered one of its method only by a trailing slash is
// redirected (301 for GET, 307 otherwise) without running any middleware; everything
// unmatched runs the global middlewares and gets 404 "404 page not found".
class Router {
 public:
  // Global middlewares run, in order, after the request log and the panic guard.
  void Use(HandlerFunc middleware);
  void Handle(bhttp::verb method, std::string pattern, std::vector<HandlerFunc> chain,
              RouteOptions options = {});

  Match Find(bhttp::verb method, std::string_view path) const;
  // Runs the whole pipeline for a request already matched by Find: request log, panic
  // guard, global middlewares, then the route chain or the 404 answer.
  Response Dispatch(const Request& request, const Match& match, const std::string& client_ip,
                    const std::shared_ptr<std::atomic<bool>>& cancelled = nullptr) const;
  // Find + Dispatch, for tests and for callers that need no options.
  Response Serve(const Request& request, const std::string& client_ip = "127.0.0.1") const;

  // Whether routes and the listen address are printed (debug mode).
  void SetDebug(bool debug) { debug_ = debug; }
  bool debug() const { return debug_; }
  const std::vector<std::unique_ptr<Route>>& routes() const { return routes_; }

 private:
  std::vector<HandlerFunc> middlewares_;
  std::vector<std::unique_ptr<Route>> routes_;
  bool debug_ = true;
};

}  // namespace http
