#pragma once

#include <string_view>

#include "http/context.h"

namespace http {

// Whether a request header that the parser accepted frames its body in the one way every
// HTTP/1.1 peer agrees on. A front end that read the same bytes differently would take
// what we see as body for a request of its own, or the other way round. `raw` is the header
// block as received, `head` the parsed header.
//
// The parser itself refuses control bytes, bare CR and NUL in the request line and in
// field values, white space before a field's colon, differing Content-Length values, and
// chunked alongside Content-Length. This refuses what it lets through: folded field lines,
// any Transfer-Encoding other than a single "chunked", Transfer-Encoding with
// Content-Length or in an HTTP/1.0 request, and a Content-Length that is not decimal digits
// or whose repeated values differ.
bool UnambiguousFraming(std::string_view raw, const Request& head);

}  // namespace http
