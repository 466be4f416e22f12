/*
 * Page HTML passes through here in stages, each working on the text the one before left: the body
 * is cut out, an ordered list of patterns rewrites it, resource images are swapped for embedded
 * data, and the sanitizer gets the final text. The downloader is requested only once a resource
 * address has been found. A failed pattern, sign-in or download is logged and skipped, so the
 * functions return text and not errors. The display patterns are compiled once and kept between
 * calls.
 */
#include "onenote/page_display.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>

#include "core/codec/base64.h"
#include "core/text/white_space.h"
#include "html/html_sanitizer.h"
#include "log/logger.h"
#include "onenote/onenote_error.h"

namespace lumora::onenote {

namespace {

constexpr const char* processor_log = "onenote_processor";

// RE2's \s and \d are ASCII only; the page text may hold any Unicode white space or decimal digit.
#define LUMORA_WS "[\\t\\n\\x0B\\f\\r \\x{85}\\p{Z}]"
#define LUMORA_DIGIT "\\p{Nd}"

struct Rule {
    const char* pattern;
    const char* replacement;
};

// Applied from top to bottom, each to the output of the one before. The lazy `.*?` stops at the
// first closing tag, so text between two scripts survives. As an example,
// `position:absolute;left:48px;top:120px;width:624px` ends as `position:relative;width:624px`. The
// last rule shortens three or more line breaks, with only white space between them, to two.
const std::array<Rule, 10> display_rules = {{
    {"(?is)<script[^>]*>.*?</script>", ""},
    {"(?is)<style[^>]*>.*?</style>", ""},
    {"(?i)<meta[^>]*>", ""},
    {"(?i)<link[^>]*>", ""},
    {"(?is)<title[^>]*>.*?</title>", ""},
    {LUMORA_WS "*data-[a-zA-Z0-9-]+=\"[^\"]*\"", ""},
    {"position:" LUMORA_WS "*absolute", "position:relative"},
    {";?" LUMORA_WS "*left:" LUMORA_WS "*" LUMORA_DIGIT "+px", ""},
    {";?" LUMORA_WS "*top:" LUMORA_WS "*" LUMORA_DIGIT "+px", ""},
    {"\\n" LUMORA_WS "*\\n" LUMORA_WS "*\\n+", "\n\n"},
}};

// Compiled once: the patterns are fixed, and RE2 objects are safe to share between threads.
const std::vector<std::unique_ptr<RE2>>& compiled_rules() {
    static const auto rules = [] {
        // RE2 objects can be neither copied nor moved, hence the pointers. Their order must match
        // `display_rules`, because the replacement is looked up by the same index.
        std::vector<std::unique_ptr<RE2>> out;
        RE2::Options options;
        options.set_encoding(RE2::Options::EncodingUTF8);
        // RE2's own logging is off; clean_html_for_display checks each pattern and reports the
        // ones that did not compile.
        options.set_log_errors(false);
        // 64 MiB for each pattern; one that does not fit in its budget fails to compile.
        options.set_max_mem(64 << 20);
        for (const auto& rule : display_rules) out.push_back(std::make_unique<RE2>(rule.pattern, options));
        return out;
    }();
    return rules;
}

// Returns a view into `html`, so the source must outlive it. In `<body class="x">Hi</body>` the
// tag ends at 15 and the closing tag starts at 18, which gives the 2 characters from 16. The tag
// names are matched in lower case only.
std::string_view body_of(std::string_view html) {
    const auto open = html.find("<body");
    if (open == std::string_view::npos) return html;
    const auto open_end = html.find('>', open);
    const auto close = html.find("</body>");
    // A closing tag before the end of the opening one would make the unsigned length below wrap
    // round to a huge value.
    if (open_end == std::string_view::npos || close == std::string_view::npos || close < open_end + 1) return html;
    return html.substr(open_end + 1, close - open_end - 1);
}

std::string image_data_url(const graph::GraphBytes& image) {
    const std::string_view type = html::is_image_content_type(image.content_type) ? std::string_view(image.content_type)
                                                                                 : std::string_view("image/png");
    return fmt::format("data:{};base64,{}", type, core::base64_encode(std::string_view(image.bytes)));
}

// Builds the result in one pass and never searches inside inserted text, so a replacement that
// contains `from` cannot loop. An empty `from` would match everywhere without advancing, hence the
// early return.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    std::string out;
    std::size_t at = 0;
    for (auto hit = text.find(from); hit != std::string::npos; hit = text.find(from, at)) {
        out.append(text, at, hit - at);
        out.append(to);
        at = hit + from.size();
    }
    // `at` moves past the end of each hit, so 0 means nothing was found and the text can stay
    // untouched.
    if (at == 0) return;
    out.append(text, at, std::string::npos);
    text = std::move(out);
}

}  // namespace

std::string clean_html_for_display(std::string_view html) {
    log::debug(processor_log, fmt::format("Cleaning HTML for display ({} bytes)", html.size()));
    std::string text(body_of(html));
    const auto& rules = compiled_rules();
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (!rules[i]->ok()) {
            log::error(processor_log, fmt::format("Failed to compile regex: {}", rules[i]->error()));
            // One unusable pattern costs only its own rule; the others still run.
            continue;
        }
        RE2::GlobalReplace(&text, *rules[i], display_rules[i].replacement);
    }
    log::debug(processor_log, fmt::format("Cleaned HTML: {} bytes", text.size()));
    return std::string(core::trim(text));
}

std::string origin_of(std::string_view base_url) {
    const auto scheme_end = base_url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(base_url);
    // The search starts behind both slashes of the scheme mark, so the first slash found begins
    // the path. Without a path `find` gives npos and `substr` keeps the whole address.
    const auto path = base_url.find('/', scheme_end + 3);
    return std::string(base_url.substr(0, path));
}

std::vector<std::string> find_resource_urls(std::string_view html, std::string_view graph_origin) {
    std::vector<std::string> out;
    RE2::Options options;
    options.set_log_errors(false);
    // Compiled on each call because it contains the origin, which is quoted so that its dots match
    // only dots. The group captures the address without the surrounding `src="…"`.
    const RE2 pattern(fmt::format("src=\"({}/(?:v1\\.0|beta)/(?:me|users\\('[^']+'\\))/onenote/resources/[^\"]+/\\$value)\"",
                                  RE2::QuoteMeta(std::string(graph_origin))),
                      options);
    if (!pattern.ok()) {
        log::error(log_module, fmt::format("Failed to compile regex: {}", pattern.error()));
        return out;
    }
    re2::StringPiece input(html.data(), html.size());
    std::string url;
    // Each match moves `input` past itself, which ends the loop and gives the addresses in page
    // order.
    while (RE2::FindAndConsume(&input, pattern, &url)) {
        if (!url.empty()) out.push_back(url);
    }
    return out;
}

std::string inline_page_images(std::string html, std::string_view graph_origin, const DownloaderSource& downloader) {
    const auto urls = find_resource_urls(html, graph_origin);
    if (urls.empty()) {
        log::debug(log_module, "No OneNote resource URLs found in content");
        return html;
    }
    auto download = downloader();
    if (!download) {
        log::warn(log_module, fmt::format("Auth failed, returning content without images: {}", download.error()));
        return html;
    }
    std::size_t images = 0;
    for (const auto& url : urls) {
        log::debug(log_module, fmt::format("Downloading image: {}", url));
        auto image = (*download)(url);
        if (!image) {
            log::warn(log_module, fmt::format("Failed to download image: {}", image.error().message()));
            continue;
        }
        // The whole attribute with its closing quote is replaced, so an address that is the
        // beginning of a longer one does not damage the longer one. `urls` holds its own copies,
        // which makes changing `html` inside the loop possible.
        replace_all(html, fmt::format("src=\"{}\"", url), fmt::format("src=\"{}\"", image_data_url(*image)));
        ++images;
        log::debug(log_module, fmt::format("Replaced image with base64 ({} bytes)", image->bytes.size()));
    }
    log::info(log_module, fmt::format("Processed {} images in page content", images));
    return html;
}

std::string render_page_html(std::string_view stored_html, std::string_view graph_origin,
                             const DownloaderSource& downloader) {
    if (core::trim(stored_html).empty()) return {};
    std::string cleaned = clean_html_for_display(stored_html);
    if (cleaned.empty()) return {};
    // The sanitizer has to come last: removing a piece of text joins what stood on both sides of
    // it, which can form new markup, and the image step writes attributes of its own.
    return html::sanitize_html(inline_page_images(std::move(cleaned), graph_origin, downloader));
}

}  // namespace lumora::onenote
