#pragma once

#include <string>
#include <string_view>

// The Content-Type of a served file: by its extension, else by its first bytes.
namespace http {

// The Content-Type for a file name's extension; empty when the extension is unknown.
std::string_view ContentTypeByExtension(std::string_view name);

// Type of content whose extension says nothing: a known signature, else text or opaque bytes.
std::string Sniff(std::string_view head);

}  // namespace http
