// Pieces of Graph request URLs: percent-encoding of caller values, the URL-safe form of event ids, and the origin
// (scheme, host, port) a URL points at, which decides whether a bearer token may travel with it.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace lumora::graph {

// RFC 3986: unreserved characters kept, every other byte as %XX with upper-case hex. Used for every id placed in
// a path segment and every value placed in a query parameter.
std::string encode_component(std::string_view text);

// Event ids as Graph hands them may hold '+' and '/': '+' becomes '_' and '/' becomes '-'.
std::string url_safe_event_id(std::string_view id);

// "scheme://host[:port]" lower-cased with the default port made explicit, or "" when `url` is not absolute
// http(s).
std::string url_origin(std::string_view url);

}  // namespace lumora::graph
