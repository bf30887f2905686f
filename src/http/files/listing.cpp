/*
 * Builds an HTML page of links from one pass over a directory. The entries are collected and
 * sorted before anything is written, so a read error halfway still gives a clean 500 instead of a
 * partial list.
 */
#include "http/files/listing.h"

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "common/text.h"
#include "http/target.h"

namespace http {

void DirectoryListing(Context& c, const std::string& dir) {
  std::vector<std::pair<std::string, bool>> entries;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // symlink_status does not follow links, so a link to a directory is listed without a slash.
    const bool is_dir = it->symlink_status(type_ec).type() == std::filesystem::file_type::directory;
    entries.emplace_back(it->path().filename().string(), is_dir);
  }
  if (ec) {
    c.SetHeader("X-Content-Type-Options", "nosniff");
    return c.Write(500, "text/plain; charset=utf-8", "Error reading directory\n");
  }
  // Sorted before the slash is added: "a" comes before "a.txt", whereas "a/" would come after it.
  std::sort(entries.begin(), entries.end());
  std::string body =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (auto& [name, is_dir] : entries) {
    if (is_dir) name += "/";
    std::string href = EscapePath(name);
    // A colon in the first element would read as a URL scheme.
    const std::size_t colon = href.find(':');
    if (colon != std::string::npos && href.substr(0, colon).find('/') == std::string::npos) {
      href = "./" + href;
    }
    body += "<a href=\"" + common::HtmlEscape(href) + "\">" + common::HtmlEscape(name) + "</a>\n";
  }
  body += "</pre>\n";
  c.Write(200, "text/html; charset=utf-8", std::move(body));
}

}  // namespace http
