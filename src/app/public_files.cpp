#include <string>
#include <string_view>

#include "app/public_routes.h"
#include "common/settings.h"
#include "common/text.h"
#include "http/static_files.h"

namespace app {

namespace {

// Template files are typed by their extension alone, compared case-sensitively.
std::string_view TemplateContentType(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "text/plain";
  }
  const std::string_view ext = path.substr(dot);
  if (ext == ".js") return "application/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".php") return "text/php";
  if (ext == ".html") return "text/html";
  return "text/plain";
}

}  // namespace

// The parameter is trimmed of Unicode white space first; the request path loses the same
// bytes at its end, so that the file
// service judges and redirects by what is served. The request layer refused control bytes
// other than the white space that ends the path, so none is left after the trim.
void TemplateFile(http::Context& c) {
  const std::string_view param = c.Param("filepath");
  const std::string_view path = common::TrimSpace(param);
  std::string_view url = c.Path();
  const std::size_t cut =
      param.size() - static_cast<std::size_t>(path.data() - param.data()) - path.size();
  const bool suffix = url.size() >= param.size() && url.substr(url.size() - param.size()) == param;
  if (suffix) url.remove_suffix(cut);
  c.SetHeader("Content-Type", TemplateContentType(path));
  http::ServeFile(c, "./" + common::Path_public + "/template", path, url);
}

void Favicon(http::Context& c) { http::ServeFile(c, "./" + common::Path_public, "/favicon.ico"); }

}  // namespace app
