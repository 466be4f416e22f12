// Cleaning remote HTML (mail and event bodies, Teams messages, OneNote pages: text other people wrote) before it
// is shown in the window. The document is parsed with gumbo and rebuilt from an allow-list: formatting, structure,
// tables, lists, links and images survive; scripts, styles sheets, frames, forms, embedded objects, event handler
// attributes and every unknown tag or attribute are dropped (the text of an unknown element stays, the content of
// script-like elements goes). Link targets keep only https:, http: and mailto:; image sources only https: and
// base64 `data:` URLs of an image type (and "cid:"). Inline `style` attributes keep only declarations without `url(`,
// `expression(` or `@import`.
//
// Thread-safety: reentrant.
#pragma once

#include <string>
#include <string_view>

namespace lumora::html {

// The cleaned body content of `html` (no <html>/<head>/<body> wrapper), serialised with every attribute value
// quoted and escaped.
std::string sanitize_html(std::string_view html);

// True when `content_type` is "image/<subtype>" with the subtype made only of [a-z0-9.+-] (parameters after ';'
// are not accepted): the only content types that may be spliced into a `data:` URL.
bool is_image_content_type(std::string_view content_type);

}  // namespace lumora::html
