#include "graph/list_pages.h"

#include <fmt/format.h>

#include "core/json/reader.h"
#include "log/logger.h"

namespace lumora::graph::detail {

namespace {

bool read_optional_text(core::json::Reader& r, std::optional<std::string>& out) {
    if (r.take_null()) {
        out.reset();
        return !r.failed();
    }
    std::string value;
    if (!r.read_string(value)) return false;
    out = std::move(value);
    return true;
}

}  // namespace

core::Result<PageLinks> read_page_envelope(std::string_view text,
                                           const std::function<void(std::string_view)>& item) {
    core::json::Reader r(text);
    PageLinks links;
    bool seen_value = false;
    if (!r.begin_object("struct GraphResponse")) return std::unexpected(r.error());
    std::string_view key_view;
    while (r.next_key(key_view)) {
        const std::string key(key_view);
        if (!r.read_colon()) break;
        if (key == "value") {
            if (seen_value) {
                r.fail("duplicate field `value`");
                break;
            }
            seen_value = true;
            if (!r.begin_array("a sequence")) break;
            while (r.next_element()) {
                r.skip_white_space();
                const std::size_t start = r.offset();
                if (!r.skip_value()) break;
                item(text.substr(start, r.offset() - start));
            }
            if (!r.end_array(!r.failed())) break;
        } else if (key == "@odata.nextLink") {
            if (!read_optional_text(r, links.next_link)) break;
        } else if (key == "@odata.deltaLink") {
            if (!read_optional_text(r, links.delta_link)) break;
        } else if (key == "@odata.count") {
            std::int64_t count = 0;
            if (r.take_null()) continue;
            if (!r.read_i64(count)) break;
            links.count = count;
        } else if (!r.skip_value()) {
            break;
        }
    }
    if (r.failed()) return std::unexpected(r.error());
    if (!r.end_object(true)) return std::unexpected(r.error());
    if (!seen_value) {
        r.fail_here("missing field `value`");
        return std::unexpected(r.error());
    }
    if (!r.finish()) return std::unexpected(r.error());
    return links;
}

void warn_incomplete_listing(std::string_view why) {
    log::warn("graph", fmt::format("A listing did not reach its end: {}", why));
}

core::Error incomplete_listing_error() {
    return make_error(GraphError::Incomplete, "Graph listing did not reach its end");
}

void warn_skipped_item(std::string_view record, const core::Error& error) {
    log::warn("graph", fmt::format("Skipping a {} that could not be read: {}", record, error.message()));
}

}  // namespace lumora::graph::detail
