#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/context.h"
#include "metrics/metrics.h"

namespace http {

// Where a route's handler runs: its execution kind.
enum class Runs {
  // On the I/O thread that read the request, straight away: for handlers that only read
  // start-up values.
  kInline,
  // On the I/O thread, on a stack of its own that parks while the database works, so other
  // connections run meanwhile: for handlers whose only waits are database statements. What
  // would block it otherwise (opening a connection, a wait in the pool's line) moves it to
  // the worker pool first.
  kLoop,
  // On the worker pool, from a bounded queue: for handlers that block (files, storage).
  kWorker,
  // On the password-hashing threads, from a queue of their own, so that a flood of logins
  // cannot hold the workers that everything else waits on.
  kHashThreads,
};

struct RouteOptions {
  Runs runs = Runs::kWorker;
  // Largest body accepted for this route; larger ones are answered before being read.
  std::size_t body_limit = 1 << 20;
  // How many handlers at the front of the chain read nothing but the request's header (the
  // key guard). When a body is on its way they also run before it is read: when one of them
  // answers, that is the answer, the body is not read, and the connection closes.
  std::size_t header_guards = 0;
  // Answers a request whose body is over body_limit, in place of the chain, once the header
  // guards admitted it; the body is not read. Unset: 413 in plain text.
  HandlerFunc over_limit{};
};

struct Route {
  bhttp::verb method;
  std::string pattern;
  std::vector<HandlerFunc> chain;  // route middlewares then the handler
  RouteOptions options;
  metrics::RouteSeries* series = nullptr;  // its requests' counts, by status and duration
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
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Global middlewares run, in order, after the request log and the panic guard.
  void Use(HandlerFunc middleware);
  // Registers a route; the pattern is cleaned first ("//" folded). A pattern registered
  // twice for a method, or one that clashes with another's parameter name, throws
  // std::invalid_argument: the route table is a programming fault then.
  void Handle(bhttp::verb method, std::string pattern, std::vector<HandlerFunc> chain,
              RouteOptions options = {});

  Match Find(bhttp::verb method, std::string_view path) const;
  // Runs the whole pipeline for a request already matched by Find: request log, panic
  // guard, global middlewares, then the route chain or the 404 answer. Every answer,
  // redirects included, carries the request's id (http/request_id.h) in X-Request-Id. `ctx` is
  // shared with the handler: the connection keeps a copy to cancel it when the client leaves.
  Response Dispatch(const Request& request, const Match& match, const std::string& client_ip,
                    const common::RequestContext& ctx = common::RequestContext{}) const;
  // For a request whose body is still unread: the answer of the route's header guards when
  // one of them refuses it (with its request-log line), nothing when the body may be read.
  std::optional<Response> Admit(const Request& header, const Match& match,
                                const std::string& client_ip) const;
  // Runs the pipeline as Dispatch does, with `answer` in place of the route's chain: for
  // answers the server gives on the header alone (a body over the limit, no capacity left).
  Response Answer(const Request& request, const Match& match, const std::string& client_ip,
                  const HandlerFunc& answer) const;
  // Find + Dispatch, for tests and for callers that need no options.
  Response Serve(const Request& request, const std::string& client_ip = "127.0.0.1") const;

  // Whether routes and the listen address are printed (debug mode).
  void SetDebug(bool debug) { debug_ = debug; }
  bool debug() const { return debug_; }
  // Whether each request's log line ends with where its handler waited.
  void SetTiming(bool timing) { timing_ = timing; }
  const std::vector<std::unique_ptr<Route>>& routes() const { return routes_; }

 private:
  struct Node;
  const Route* Lookup(bhttp::verb method, std::string_view path,
                      std::vector<std::pair<std::string, std::string>>& params) const;
  Response Redirect(const Request& request, const Match& match) const;
  // The pipeline with `chain` as the route's part; `found` is false for the 404 answer.
  Response Run(const Request& request, const Match& match, const std::string& client_ip,
               const common::RequestContext& ctx, std::span<const HandlerFunc> chain,
               bool found) const;

  std::vector<HandlerFunc> middlewares_;
  std::vector<std::unique_ptr<Route>> routes_;
  std::vector<std::pair<bhttp::verb, std::unique_ptr<Node>>> trees_;
  bool debug_ = true;
  bool timing_ = false;
};

}  // namespace http
