#include "html/parsed_html.h"

#include <gumbo.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

#include "core/text/utf8.h"

namespace lumora::html {

namespace {


bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view tag_name(std::string_view html, std::size_t at) {
    std::size_t end = at;
    while (end < html.size() && (is_name_start(html[end]) || (html[end] >= '0' && html[end] <= '9'))) {
        ++end;
    }
    return html.substr(at, end - at);
}

// Elements that never hold others or that the parser closes by themselves when a sibling starts: they do not
// deepen the tree.
bool leaves_depth(std::string_view name) {
    static constexpr std::string_view names[] = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link",
                                                 "meta", "param", "source", "track", "wbr", "p", "li", "dt", "dd",
                                                 "tr", "td", "th", "option"};
    return std::ranges::any_of(names, [&](std::string_view n) {
        return n.size() == name.size() && std::ranges::equal(n, name, [](char a, char b) {
                   return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
               });
    });
}

// `html` with the start tags that would nest deeper than `max_parse_depth` (and as many end tags after them) removed;
// the input itself when it never gets that deep. A rough, linear count: it only has to bound the depth.
std::string flatten_deep_nesting(std::string_view html, bool& changed) {
    changed = false;
    std::string out;
    std::size_t depth = 0;
    std::size_t dropped = 0;
    std::size_t copied = 0;  // input before this index is in `out` (once something was removed)
    for (std::size_t i = 0; i + 1 < html.size(); ++i) {
        if (html[i] != '<') {
            continue;
        }
        const bool closing = html[i + 1] == '/';
        const std::size_t name_at = i + (closing ? 2 : 1);
        if (name_at >= html.size() || !is_name_start(html[name_at])) {
            continue;
        }
        const auto name = tag_name(html, name_at);
        const std::size_t tag_end = html.find('>', name_at);
        const std::size_t after = tag_end == std::string_view::npos ? html.size() : tag_end + 1;
        if (leaves_depth(name)) {
            i = after - 1;
            continue;
        }
        bool drop = false;
        if (closing) {
            if (dropped > 0) {
                --dropped;
                drop = true;
            } else if (depth > 0) {
                --depth;
            }
        } else if (after >= 2 && html[after - 2] == '/') {
            // self-closing: no depth
        } else if (depth >= max_parse_depth) {
            ++dropped;
            drop = true;
        } else {
            ++depth;
        }
        if (drop) {
            if (!changed) {
                out.reserve(html.size());
                changed = true;
            }
            out.append(html.substr(copied, i - copied));
            copied = after;
        }
        i = after - 1;
    }
    if (changed) {
        out.append(html.substr(copied));
    }
    return out;
}


}  // namespace

namespace {

// gumbo's allocations, which it never checks: one that fails goes to the process's out-of-memory handler (the
// extraction helper ends with its out-of-memory status there) instead of gumbo writing through a null pointer.
void* checked_allocation(void*, std::size_t size) {
    void* block = std::malloc(size);
    if (block == nullptr && size != 0) {
        if (auto handler = std::get_new_handler()) handler();
    }
    return block;
}

void release_allocation(void*, void* block) { std::free(block); }

const GumboOptions& parse_options() {
    static const GumboOptions options = [] {
        GumboOptions o = kGumboDefaultOptions;
        o.allocator = checked_allocation;
        o.deallocator = release_allocation;
        return o;
    }();
    return options;
}

}  // namespace

ParsedHtml::ParsedHtml(ParsedHtml&& other) noexcept
    : source_(std::move(other.source_)), output_(std::exchange(other.output_, nullptr)) {}

ParsedHtml& ParsedHtml::operator=(ParsedHtml&& other) noexcept {
    if (this != &other) {
        if (output_) gumbo_destroy_output(&parse_options(), output_);
        source_ = std::move(other.source_);
        output_ = std::exchange(other.output_, nullptr);
    }
    return *this;
}

ParsedHtml::~ParsedHtml() {
    if (output_) gumbo_destroy_output(&parse_options(), output_);
}

ParsedHtml parse_html(std::string_view html) {
    ParsedHtml parsed;
    // gumbo reads UTF-8 only; invalid bytes are repaired first so they come out as U+FFFD, not as dropped text.
    parsed.source_ = core::is_valid_utf8(html) ? std::string(html) : core::repair_utf8(html);
    bool flattened = false;
    std::string shallow = flatten_deep_nesting(parsed.source_, flattened);
    if (flattened) parsed.source_ = std::move(shallow);
    parsed.output_ = gumbo_parse_with_options(&parse_options(), parsed.source_.data(), parsed.source_.size());
    return parsed;
}

}  // namespace lumora::html
