// Pinned context: the text of the items the user pinned to a turn becomes (1) one message, placed before the
// user's message, telling the model to answer from it first and cite it, and (2) numbered sources in the turn's
// SourceRegistry, one per item header "### KIND [ID:id]: title", with the item's link looked up in the index.
//
// Thread-safety: pure functions, and `prepopulate_sources`, which borrows one pool connection per lookup.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "chat/tooling/citations.h"
#include "store/db_pool.h"

namespace lumora::chat {

// The context message's text with the pinned text in its place.
std::string pinned_context_message(std::string_view pinned);

struct PinnedHeader {
    std::string kind;  // CALENDAR, EMAIL, TEAMS, ONENOTE, ONEDRIVE or FILE
    std::string raw_id;
    std::string title;
};
// The item headers in text order.
std::vector<PinnedHeader> scan_pinned_headers(std::string_view text);

// Registers one source per header that resolves (tool "pinned_context", score 1.0, origin toolresult), skipping
// keys already registered; logs how many were registered (or a WARN when none).
void prepopulate_sources(store::DbPool& pool, std::string_view pinned, SourceRegistry& registry);

}  // namespace lumora::chat
