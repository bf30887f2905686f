#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/request_context.h"
#include "common/result.h"
#include "http/values.h"

namespace http {

namespace bhttp = boost::beast::http;
using Request = bhttp::request<bhttp::string_body>;
using Response = bhttp::response<bhttp::string_body>;

// One file part of a multipart body. `content` points into the request body, which
// outlives the handler.
struct FormFile {
  std::string filename;  // the client's file name with any directory part removed
  std::string content_type;
  std::string_view content;
  std::size_t size() const { return content.size(); }
};

struct MultipartForm {
  Values values;
  std::vector<std::pair<std::string, FormFile>> files;  // by form field name
};

// Everything a handler or middleware sees of one request, and the answer it builds.
// Sockets stay out of it, so handlers are testable with a plain Request.
class Context {
 public:
  Context(const Request& request, std::string client_ip);
  // Shares `ctx` (and so its cancellation flag) with the caller.
  Context(const Request& request, std::string client_ip, common::RequestContext ctx);

  const Request& request() const { return request_; }
  Response& response() { return response_; }
  const std::string& client_ip() const { return client_ip_; }
  // Request-scoped state shared with data-access operations (cancellation).
  const common::RequestContext& ctx() const { return ctx_; }
  common::RequestContext& ctx() { return ctx_; }

  // Path parameter captured by ":name" or "*name"; empty when absent.
  std::string_view Param(std::string_view name) const;
  void SetParams(std::vector<std::pair<std::string, std::string>> params) {
    params_ = std::move(params);
  }

  // Request header (names compared without regard to case; first value); empty when absent.
  std::string_view Header(std::string_view name) const;
  // The request path without the query, percent escapes decoded.
  std::string_view Path() const;
  // The undecoded query string (after "?"); empty when there is none.
  std::string_view RawQuery() const;
  // Decoded query string, parsed once.
  const Values& Query() const;
  // The media type of Content-Type, lower-cased, without parameters.
  std::string ContentType() const;

  // The multipart form of the body; fails with "request Content-Type isn't
  // multipart/form-data" for other bodies, or with the parser's text when malformed.
  common::Result<const MultipartForm*> Multipart() const;
  // The first file of form field `name`; nullopt when the form has none.
  common::Result<std::optional<FormFile>> FormFileOf(std::string_view name) const;
  // Fields of a URL-encoded or multipart body (empty for other bodies), merged with the
  // query string unless the body is multipart; body values come first.
  common::Result<Values> FormValues() const;

  // Writes the answer. A middleware that must stop the chain calls Abort() as well.
  void Write(unsigned status, std::string_view content_type, std::string body);
  void SetHeader(std::string_view name, std::string_view value);
  bool written() const { return written_; }

  void Abort() { aborted_ = true; }
  bool aborted() const { return aborted_; }

 private:
  const Request& request_;
  Response response_;
  std::string client_ip_;
  common::RequestContext ctx_;
  std::string path_;
  std::vector<std::pair<std::string, std::string>> params_;
  mutable std::optional<Values> query_;
  mutable std::optional<common::Result<MultipartForm>> multipart_;
  bool written_ = false;
  bool aborted_ = false;
};

using HandlerFunc = std::function<void(Context&)>;

}  // namespace http
