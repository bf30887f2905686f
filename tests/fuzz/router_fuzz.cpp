// Matches arbitrary paths against a route table like the service's and checks that a
// match is real: putting the captured parameters back into the pattern gives the path,
// and a redirect points at a path that matches.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "http/router.h"
#include "http/target.h"

namespace {

using http::bhttp::verb;

const http::Router& Table() {
  static const http::Router* router = [] {
    auto* r = new http::Router;
    r->SetDebug(false);
    for (const char* p :
         {"/api/v1/", "/api/v1/users/", "/api/v1/users/:id", "/health", "/api/v1/vote/accountsc",
          "/api/v1/public/template/*filepath", "/api/v1/users/:id/photo", "/api/v1/users/me"}) {
      r->Handle(verb::get, p, {});
    }
    r->Handle(verb::post, "/api/v1/vote/", {});
    r->Handle(verb::post, "/api/v1/vote/submit_vote", {});
    return r;
  }();
  return *router;
}

std::string Rebuild(const http::Match& m) {
  std::string out;
  std::string_view pattern = m.route->pattern;
  std::size_t used = 0;
  while (!pattern.empty()) {
    pattern.remove_prefix(1);  // the "/"
    const std::size_t slash = pattern.find('/');
    const std::string_view seg = pattern.substr(0, slash);
    pattern = slash == std::string_view::npos ? std::string_view{} : pattern.substr(slash);
    if (!seg.empty() && seg.front() == '*') return out + m.params.at(used).second;
    out += '/';
    out += !seg.empty() && seg.front() == ':' ? m.params.at(used++).second : std::string(seg);
  }
  return out;
}

}  // namespace

// The request log would flood the fuzzer's output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const verb method = bytes[0] & 1 ? verb::get : verb::post;
  const std::string_view path(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  const auto& router = Table();

  const http::Match m = router.Find(method, path);
  switch (m.kind) {
    case http::Match::Kind::kFound:
      if (m.route == nullptr || m.route->method != method || Rebuild(m) != path) __builtin_trap();
      break;
    case http::Match::Kind::kRedirect:
      if (router.Find(method, m.location).kind != http::Match::Kind::kFound) __builtin_trap();
      if (m.location.size() != path.size() + 1 && m.location.size() + 1 != path.size()) {
        __builtin_trap();
      }
      break;
    case http::Match::Kind::kNotFound:
      if (m.route != nullptr || !m.params.empty()) __builtin_trap();
      break;
  }

  // The whole pipeline, with the bytes as a request target.
  http::Request req{method, std::string(path), 11};
  const auto res = router.Serve(req);
  if (res.result_int() == 0) __builtin_trap();
  return 0;
}
