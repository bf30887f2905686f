/*
 * Gives a handler its view of one request and gathers the answer it builds. The constructor works
 * out the path and presets the answer; the query and the multipart form are parsed on first use
 * and kept, so later calls share one result. FormValues picks its source by the body's media type
 * and goes through Multipart for multipart bodies. The request is held by reference, so it must
 * outlive the Context.
 */
#include "http/context.h"

#include "http/media_type.h"
#include "http/multipart.h"
#include "http/target.h"

namespace http {

Context::Context(const Request& request, std::string client_ip)
    : Context(request, std::move(client_ip), common::RequestContext{}) {}

Context::Context(const Request& request, std::string client_ip, common::RequestContext ctx)
    : request_(request), client_ip_(std::move(client_ip)), ctx_(std::move(ctx)) {
  const std::string_view target = request_.target();
  // When RequestPath gives no value, the path is kept as it was sent, undecoded.
  path_ = RequestPath(target).value_or(std::string(SplitTarget(target).path));
  response_.version(request_.version());
  response_.result(bhttp::status::ok);
}

std::string_view Context::Param(std::string_view name) const {
  for (const auto& [k, v] : params_) {
    // The first pair of that name wins; the view points into params_, so SetParams invalidates it.
    if (k == name) return v;
  }
  return {};
}

std::string_view Context::Header(std::string_view name) const {
  const auto it = request_.find(name);
  return it == request_.end() ? std::string_view{} : std::string_view(it->value());
}

std::string_view Context::Path() const { return path_; }

std::string_view Context::RawQuery() const { return SplitTarget(request_.target()).query; }

const Values& Context::Query() const {
  if (!query_) query_ = ParseQuery(RawQuery());
  return *query_;
}

std::string Context::ContentType() const { return MediaTypeOnly(Header("Content-Type")); }

common::Result<const MultipartForm*> Context::Multipart() const {
  // A failure is kept like a success: a malformed body is parsed once, and later calls return the
  // same error.
  if (!multipart_) {
    auto boundary = MultipartBoundary(Header("Content-Type"));
    if (boundary.ok()) {
      multipart_ = ParseMultipart(request_.body(), *boundary);
    } else {
      multipart_ = common::Result<MultipartForm>(boundary.error());
    }
  }
  if (!multipart_->ok()) return multipart_->error();
  return &multipart_->value();
}

common::Result<std::optional<FormFile>> Context::FormFileOf(std::string_view name) const {
  auto form = Multipart();
  if (!form.ok()) return form.error();
  for (const auto& [field, file] : (*form)->files) {
    if (field == name) return std::optional<FormFile>(file);
  }
  return std::optional<FormFile>();
}

common::Result<Values> Context::FormValues() const {
  if (ContentType() == "multipart/form-data") {
    auto form = Multipart();
    if (!form.ok()) return form.error();
    return (*form)->values;
  }
  Values values;
  std::string error;
  const auto method = request_.method();
  const bool has_form_body =
      method == bhttp::verb::post || method == bhttp::verb::put || method == bhttp::verb::patch;
  if (has_form_body && ContentType() == "application/x-www-form-urlencoded") {
    values = ParseQuery(request_.body(), error);
  }
  std::string query_error;
  const Values query = ParseQuery(RawQuery(), query_error);
  // Added after the body's fields: body a=1 with query a=2 gives 1 before 2.
  for (const auto& [k, v] : query.pairs()) values.Add(k, v);
  // The body's error takes precedence; either error fails the whole call, with no partial values.
  if (error.empty()) error = std::move(query_error);
  if (!error.empty()) return common::Error{std::move(error)};
  return values;
}

void Context::Write(unsigned status, std::string_view content_type, std::string body) {
  response_.result(status);
  // An empty content_type leaves a Content-Type set earlier in place.
  if (!content_type.empty()) response_.set(bhttp::field::content_type, content_type);
  response_.body() = std::move(body);
  written_ = true;
}

void Context::SetHeader(std::string_view name, std::string_view value) {
  response_.set(name, value);
}

}  // namespace http
