/*
 * Matches requests to registered handler chains and runs them. Handle builds one tree of path
 * segments per method, Find walks it to produce a Match, and Dispatch, Admit and Answer choose
 * which handlers to hand to Run. Run is the shared pipeline: request id, global middlewares,
 * chain, recovery from exceptions, metrics and log line. Use and Handle change the shared tables
 * without a lock, while the request-side methods are const and only read them, so registration has
 * to be finished before requests are served from several threads.
 */
#include "http/router.h"

#include <algorithm>
#include <boost/context/fiber.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <stdexcept>

#include "common/logger.h"
#include "common/stdout_lines.h"
#include "common/text.h"
#include "http/request_id.h"
#include "http/request_log.h"
#include "http/target.h"
#include "loop/timing.h"

namespace http {

// One path segment of the per-method tree. Static children win over the parameter,
// which wins over the catch-all.
struct Router::Node {
  // The transparent comparator lets Lookup search with a string_view without building a string.
  std::map<std::string, std::unique_ptr<Node>, std::less<>> children;
  std::unique_ptr<Node> param;
  // Names the segment that `param` matches. Routes that share this position must use the same
  // name, which Handle enforces.
  std::string param_name;
  // Points into a Route owned by routes_, as `route` does. The routes are held by unique_ptr, so
  // growth of that vector does not move them.
  const Route* catch_all = nullptr;
  std::string catch_all_name;
  // Null when this node is only a prefix of longer patterns.
  const Route* route = nullptr;
};

namespace {

constexpr std::string_view kNotFoundBody = "404 page not found";
// The request log and the panic guard, counted in the debug listing of each route.
constexpr std::size_t kBuiltInMiddlewares = 2;

// Splits "/a/b/" into {"a", "b", ""} and records where each segment starts in `path`.
std::vector<std::string_view> SplitSegments(std::string_view path,
                                            std::vector<std::size_t>* starts = nullptr) {
  std::vector<std::string_view> segments;
  // Starts after the leading "/", so the path must have one. "/" gives one empty segment, and
  // "/a/b/" gives starts 1, 3 and 5.
  std::size_t pos = 1;
  while (true) {
    const std::size_t slash = path.find('/', pos);
    if (starts) starts->push_back(pos);
    segments.push_back(path.substr(pos, slash == std::string_view::npos ? slash : slash - pos));
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return segments;
}

std::string ToggleTrailingSlash(std::string_view path) {
  if (path.size() > 1 && path.back() == '/') return std::string(path.substr(0, path.size() - 1));
  return std::string(path) + "/";
}

// Abort is checked before each handler, so it stops the ones that follow but not the one that
// called it. Writing a response alone does not stop the chain.
void RunChain(Context& c, std::span<const HandlerFunc> chain) {
  for (const auto& handler : chain) {
    if (c.aborted()) return;
    handler(c);
  }
}

}  // namespace

// Defined here, like the destructor, because destroying the unique_ptrs to Node needs the complete
// type.
Router::Router() = default;
Router::~Router() = default;

// Run reads this list per request, so a middleware also applies to routes registered before it and
// to requests that match no route.
void Router::Use(HandlerFunc middleware) { middlewares_.push_back(std::move(middleware)); }

// Walks the pattern segment by segment, creating nodes as needed, and hangs the route on the last
// one. Throws std::invalid_argument for a malformed, conflicting or duplicate pattern.
void Router::Handle(bhttp::verb method, std::string pattern, std::vector<HandlerFunc> chain,
                    RouteOptions options) {
  pattern = CleanPath(pattern);
  auto route = std::make_unique<Route>(
      Route{method, pattern, std::move(chain), options, metrics::RouteSeriesFor(method, pattern)});
  auto tree =
      std::find_if(trees_.begin(), trees_.end(), [&](const auto& t) { return t.first == method; });
  if (tree == trees_.end()) {
    trees_.emplace_back(method, std::make_unique<Node>());
    // emplace_back may move the vector's storage, so the iterator is taken again.
    tree = std::prev(trees_.end());
  }
  Node* node = tree->second.get();
  // The segments are views into `pattern`, which must stay unchanged from here on; the Route holds
  // its own copy.
  const auto segments = SplitSegments(pattern);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string_view seg = segments[i];
    if (!seg.empty() && seg.front() == '*') {
      // A catch-all must be the last segment, must have a name, and can occur once per node.
      if (i + 1 != segments.size() || seg.size() == 1 || node->catch_all) {
        throw std::invalid_argument("invalid or duplicate catch-all in route " + pattern);
      }
      node->catch_all = route.get();
      node->catch_all_name = seg.substr(1);
      // Tells the code after the loop that the route is already placed.
      node = nullptr;
      break;
    }
    if (!seg.empty() && seg.front() == ':') {
      const std::string_view name = seg.substr(1);
      if (name.empty() || (node->param && node->param_name != name)) {
        throw std::invalid_argument("conflicting path parameter in route " + pattern);
      }
      if (!node->param) {
        node->param = std::make_unique<Node>();
        node->param_name = name;
      }
      node = node->param.get();
      continue;
    }
    auto& child = node->children[std::string(seg)];
    if (!child) child = std::make_unique<Node>();
    node = child.get();
  }
  if (node) {
    if (node->route) throw std::invalid_argument("route registered twice: " + pattern);
    node->route = route.get();
  }
  if (debug_) {
    char line[512];
    // snprintf cuts a line that does not fit. The count covers middlewares added so far: with one
    // of them and a chain of three it prints 2 + 1 + 3 = 6.
    std::snprintf(line, sizeof line, "[DEBUG] %-6s %-25s --> %zu handlers",
                  std::string(bhttp::to_string(method)).c_str(), pattern.c_str(),
                  kBuiltInMiddlewares + middlewares_.size() + route->chain.size());
    common::WriteStdoutLine(line);
  }
  // Ownership moves last. The throws above come before the tree points at this route, so a
  // rejected one is freed without leaving a dangling pointer.
  routes_.push_back(std::move(route));
}

const Route* Router::Lookup(bhttp::verb method, std::string_view path,
                            std::vector<std::pair<std::string, std::string>>& params) const {
  // SplitSegments relies on the leading "/", and an empty path would make its substr throw.
  if (path.empty() || path.front() != '/') return nullptr;
  const auto tree =
      std::find_if(trees_.begin(), trees_.end(), [&](const auto& t) { return t.first == method; });
  if (tree == trees_.end()) return nullptr;
  std::vector<std::size_t> starts;
  const auto segments = SplitSegments(path, &starts);

  // Depth-first with backtracking, so a static branch that dead-ends still lets the
  // parameter branch try.
  auto match = [&](auto& self, const Node* node, std::size_t i) -> const Route* {
    // A null route here means the path ended on a mere prefix, which sends the caller on to its
    // next branch. With "/users/me/x" and "/users/:id" registered, "/users/me" fails under "me"
    // and then matches with id "me".
    if (i == segments.size()) return node->route;
    if (auto it = node->children.find(segments[i]); it != node->children.end()) {
      if (const Route* r = self(self, it->second.get(), i + 1)) return r;
    }
    // A parameter does not match an empty segment, so "/users/" does not reach "/users/:id".
    if (node->param && !segments[i].empty()) {
      params.emplace_back(node->param_name, segments[i]);
      if (const Route* r = self(self, node->param.get(), i + 1)) return r;
      // Removes the value of the failed branch, so `params` holds only what the winning route
      // captured.
      params.pop_back();
    }
    if (node->catch_all) {
      params.emplace_back(node->catch_all_name, path.substr(starts[i] - 1));
      return node->catch_all;
    }
    return nullptr;
  };
  return match(match, tree->second.get(), 0);
}

Match Router::Find(bhttp::verb method, std::string_view path) const {
  Match m;
  if (const Route* r = Lookup(method, path, m.params)) {
    m.kind = Match::Kind::kFound;
    m.route = r;
    return m;
  }
  m.params.clear();
  // Toggling "/" would give "//", so the root gets no redirect.
  if (path != "/" && method != bhttp::verb::connect) {
    std::string other = ToggleTrailingSlash(path);
    std::vector<std::pair<std::string, std::string>> ignored;
    if (Lookup(method, other, ignored)) {
      m.kind = Match::Kind::kRedirect;
      m.location = std::move(other);
    }
  }
  return m;
}

Response Router::Redirect(const Request& request, const Match& match) const {
  const bool get = request.method() == bhttp::verb::get;
  // 307 makes the client repeat the same method and body, whereas after a 301 many clients turn a
  // POST into a GET.
  const unsigned code = get ? 301 : 307;
  std::string location = CleanPath(EscapePath(match.location));
  if (const auto query = SplitTarget(request.target()).query; !query.empty()) {
    location += "?";
    location += query;
  }
  Response res{static_cast<bhttp::status>(code), request.version()};
  res.set(bhttp::field::location, location);
  if (get) {
    res.set(bhttp::field::content_type, "text/html; charset=utf-8");
    res.body() = "<a href=\"" + common::HtmlEscape(location) + "\">Moved Permanently</a>.\n\n";
  }
  if (debug_) {
    common::WriteStdoutLine("[DEBUG] redirecting request " + std::to_string(code) + ": " +
                            common::Quote(request.target()) + " --> " + common::Quote(location));
  }
  return res;
}

Response Router::Dispatch(const Request& request, const Match& match, const std::string& client_ip,
                          const common::RequestContext& ctx) const {
  const bool found = match.kind == Match::Kind::kFound && match.route;
  // Redirects take this way too; Run answers them before it looks at the chain.
  if (!found) return Run(request, match, client_ip, ctx, {}, false);
  return Run(request, match, client_ip, ctx, match.route->chain, true);
}

// Tries the first `header_guards` handlers of the route's chain on the header alone. An empty
// result means no guard refused; a guard refuses by aborting, writing a response or throwing.
// Guards have to tolerate repeated runs: Run calls them again after a refusal, and Dispatch does
// so as part of the full chain.
std::optional<Response> Router::Admit(const Request& header, const Match& match,
                                      const std::string& client_ip) const {
  if (match.kind != Match::Kind::kFound || !match.route) return std::nullopt;
  const auto& chain = match.route->chain;
  const std::span<const HandlerFunc> guards(
      chain.data(), std::min(match.route->options.header_guards, chain.size()));
  if (guards.empty()) return std::nullopt;
  // A quiet first look; only a refusal goes through the pipeline, for its log line and the
  // global middlewares' headers.
  Context probe(header, client_ip);
  try {
    RunChain(probe, guards);
  } catch (...) {
    probe.Abort();
  }
  if (!probe.aborted() && !probe.written()) return std::nullopt;
  return Run(header, match, client_ip, {}, guards, true);
}

// Runs `answer` in place of the route's chain, with the middlewares, log line and metrics of a
// normal request. The span refers to the caller's handler without a copy, which is enough because
// Run finishes before this returns. A redirect match still yields the redirect.
Response Router::Answer(const Request& request, const Match& match, const std::string& client_ip,
                        const HandlerFunc& answer) const {
  return Run(request, match, client_ip, {}, std::span<const HandlerFunc>(&answer, 1), true);
}

Response Router::Run(const Request& request, const Match& match, const std::string& client_ip,
                     const common::RequestContext& ctx, std::span<const HandlerFunc> chain,
                     bool found) const {
  const auto sent_id = request.find(kRequestIdHeader);
  const std::string request_id = RequestIdFor(
      sent_id == request.end() ? std::string_view{} : std::string_view(sent_id->value()));
  if (match.kind == Match::Kind::kRedirect) {
    Response res = Redirect(request, match);
    res.set(kRequestIdHeader, request_id);
    // Redirects leave before the middlewares and the request log, and are counted with no route
    // series and zero duration.
    metrics::CountRequest(nullptr, request.method(), res.result_int(), {});
    return res;
  }
  const auto started = std::chrono::system_clock::now();
  // The system clock gives the time shown in the log; the steady clock measures the duration,
  // which changes to the host's time cannot distort.
  const auto clock_start = std::chrono::steady_clock::now();
  // The handler's waits add up here, on whichever thread it continues.
  loop::Timing timing;
  // Declared after `timing` so that it is destroyed first. With timing off it gets a null pointer.
  const loop::KeepTiming kept(timing_ ? &timing : nullptr);
  Context c(request, client_ip, ctx);
  c.SetParams(match.params);
  // Set before the middlewares run, so they already see the 404 status.
  if (!found) c.response().result(bhttp::status::not_found);
  try {
    RunChain(c, middlewares_);
    // If a middleware aborted, RunChain returns at once and the chain is skipped.
    if (found) RunChain(c, chain);
  } catch (const std::exception& e) {
    common::LogPrintln("[Recovery] panic recovered: " + std::string(e.what()) +
                       " | rid=" + request_id);
    // A response already written is kept as it is; otherwise the client gets an empty 500.
    if (!c.written()) c.Write(500, "", "");
  } catch (const boost::context::detail::forced_unwind&) {
    // Boost.Context needs this exception to leave the fiber's stack. It must be caught ahead of
    // the catch-all below, which would swallow it, and it skips the metrics and the log line.
    throw;  // a parked handler's stack being unwound: not a failure of the request
  } catch (...) {
    common::LogPrintln("[Recovery] panic recovered: unknown exception | rid=" + request_id);
    if (!c.written()) c.Write(500, "", "");
  }
  // Gives a middleware the chance to answer an unmatched request itself.
  if (!found && !c.written()) c.Write(404, "text/plain", std::string(kNotFoundBody));
  // Set after the handlers, so it replaces any value they gave this header and matches the id in
  // the log.
  c.response().set(kRequestIdHeader, request_id);
  std::string logged_path(c.Path());
  if (const auto query = c.RawQuery(); !query.empty()) {
    logged_path += "?";
    logged_path += MaskCredentials(query);
  }
  const auto elapsed = std::chrono::steady_clock::now() - clock_start;
  // An unmatched request has no route and is counted without a series.
  metrics::CountRequest(match.route ? match.route->series : nullptr, request.method(),
                        c.response().result_int(), elapsed);
  std::string line = FormatRequestLog(started, c.response().result_int(), elapsed, client_ip,
                                      request.method_string(), logged_path, request_id);
  if (timing_) line += FormatTiming(timing);
  common::WriteStdoutLine(line);
  // Last because the status is still read for the metrics and the log line. The explicit move
  // avoids copying the body, since response() is not a plain local variable.
  return std::move(c.response());
}

// Does path extraction, matching and dispatch in one call. Admit is not involved, so header guards
// run here simply as the first handlers of the chain.
Response Router::Serve(const Request& request, const std::string& client_ip) const {
  const auto path = RequestPath(request.target());
  if (!path) {
    Response res{bhttp::status::bad_request, request.version()};
    res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    res.body() = "400 Bad Request";
    return res;
  }
  return Dispatch(request, Find(request.method(), *path), client_ip);
}

}  // namespace http
