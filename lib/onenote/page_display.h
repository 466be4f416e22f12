// A stored OneNote page made ready for the page view. `clean_html_for_display` takes the page's body and removes
// what the view cannot use (scripts, style sheets, head elements, `data-` attributes, absolute positioning);
// `inline_page_images` replaces each OneNote resource image address of the Graph origin by a `data:` URL of the
// image, downloaded with the user's token; `render_page_html` does both and then passes the result through the
// allow-list sanitizer, since page HTML is written by other people and the view must never run any of it.
// Log lines go under "onenote_processor" (cleaning) and "onenote" (images).
//
// Thread-safety: pure functions apart from logging and the downloads they are given.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "graph/graph_client.h"

namespace lumora::onenote {

// The body of `html` (between `<body…>` and `</body>`, when both are found in that order; else the whole text)
// with the display rules applied, trimmed.
std::string clean_html_for_display(std::string_view html);

// The OneNote resource addresses of `html` under `graph_origin` ("https://graph.microsoft.com"), in order of
// position, repetitions kept.
std::vector<std::string> find_resource_urls(std::string_view html, std::string_view graph_origin);

// "scheme://host[:port]" of a base address as written ("https://graph.microsoft.com/v1.0" → "https://graph.microsoft.com").
std::string origin_of(std::string_view base_url);

// Downloads one resource: its bytes and content type, or the failure's text.
using ResourceDownload = std::function<core::Result<graph::GraphBytes>(std::string_view url)>;
// Makes the downloader, asked only when the page has resource images; the error text is logged and the images
// stay as they are.
using DownloaderSource = std::function<std::expected<ResourceDownload, std::string>()>;

// `html` with every downloadable resource image inlined as "data:{type};base64,{bytes}"; a content type that is
// not a plain image type is written as image/png.
std::string inline_page_images(std::string html, std::string_view graph_origin, const DownloaderSource& downloader);

// The page view's HTML: cleaned, images inlined, sanitised. Empty when nothing is left after cleaning.
std::string render_page_html(std::string_view stored_html, std::string_view graph_origin,
                             const DownloaderSource& downloader);

}  // namespace lumora::onenote
