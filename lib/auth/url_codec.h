// The URL text forms the sign-in speaks: application/x-www-form-urlencoded as the WHATWG URL standard writes it
// (authorization query, token-endpoint bodies), RFC 3986 percent-encoding (the login hint), the lenient form
// decoding of the callback's query, and a check that an address is an absolute http(s) URL.
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace lumora::auth {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// A space becomes "+"; every byte other than ASCII letters, digits, "*", "-", "." and "_" becomes "%XX"
// (upper-case hexadecimal).
std::string form_urlencode(std::string_view text);
// "name=value" pairs joined by "&", both sides encoded as above, in the given order.
std::string form_urlencode(const FormFields& fields);

// ASCII letters, digits, "-", ".", "_" and "~" stay; every other byte becomes "%XX" (upper-case hexadecimal).
std::string percent_encode_rfc3986(std::string_view text);

// "+" becomes a space, "%" with two hexadecimal digits (either case) the byte of that value; a "%" without two
// digits after it stays as it is. The bytes are read as UTF-8, invalid sequences becoming U+FFFD.
std::string form_urldecode_lossy(std::string_view text);

// The address without its query and fragment (for log lines: a query may carry the anti-forgery state or a hint).
std::string_view without_query(std::string_view url);

// Whether `url` parses as an absolute URL; the error's message is the parser's reason.
core::Result<void> check_absolute_url(const std::string& url);

}  // namespace lumora::auth
