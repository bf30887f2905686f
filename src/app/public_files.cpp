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

void TemplateFile(http::Context& c) {
  const std::string_view path = common::Trim(c.Param("filepath"));
  c.SetHeader("Content-Type", TemplateContentType(path));
  http::ServeFile(c, "./" + common::Path_public + "/template", path);
}

void Favicon(http::Context& c) { http::ServeFile(c, "./" + common::Path_public, "/favicon.ico"); }

}  // namespace app
