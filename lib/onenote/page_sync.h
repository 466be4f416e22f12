// Bringing stored OneNote pages in step with the service: the page step shared by the synchronisations (download
// the HTML, turn it into text, write the page row, then replace the page's chunks), the incremental update of
// chosen pages, the page-level update check and the clean-up of pages deleted remotely.
//
// A page's old chunks are replaced only once its new text is in hand, so a failed request leaves the page as it
// was. Listings read every answer of the service (next links on the Graph origin), and the clean-up deletes a page
// only when its section was listed completely.
//
// Thread-safety: functions over a pool and a Graph client; each call runs on its caller's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/json_value.h"
#include "graph/content_records.h"
#include "graph/graph_client.h"
#include "onenote/page_index.h"
#include "store/db_pool.h"

namespace lumora::onenote {

// How long one page's embedding may take before the rest of its chunks are left out.
inline constexpr std::chrono::seconds page_embedding_limit{120};

// A Graph date-time as an instant (RFC 3339, retried with "Z" appended); nullopt when it does not read.
std::optional<std::chrono::system_clock::time_point> parse_graph_timestamp(std::string_view text);
// True when both times read and lie 2 seconds or more apart (whole seconds), or when either does not read and the
// texts differ.
bool page_times_differ(std::string_view local, std::string_view remote);

struct PageContext {
    std::string notebook_id;
    std::string section_id;
};

// The page step: content, text, row, chunks. True when the page row was written.
bool index_onenote_page(store::DbPool& pool, const PageEmbedder& embedder, const graph::GraphClient& client,
                        const PageContext& where, const graph::Page& page, std::int64_t now);

struct IncrementalRequest {
    std::vector<std::string> page_ids;
    std::optional<std::vector<std::string>> notebook_ids;
    std::optional<std::vector<std::string>> section_ids;
};
// Updates each stored page of the list that passes the filters; returns the pages re-embedded in time.
std::uint32_t sync_pages_incrementally(store::DbPool& pool, const PageEmbedder& embedder,
                                       const graph::GraphClient& client, const IncrementalRequest& request,
                                       const std::function<std::int64_t()>& now);

// The names of the update check and of the clean-up in the task list.
inline constexpr const char* update_check_task_name = "Buscando cambios en OneNote";
inline constexpr const char* cleanup_task_name = "Limpiando páginas eliminadas de OneNote";

// How a long check or clean-up is followed and stopped: `progress` hears each finished step (done of total and a
// line of text), `cancelled` is asked before each step. Either may be empty.
struct RunControl {
    std::function<bool()> cancelled;
    std::function<void(std::uint64_t done, std::uint64_t total, std::string message)> progress;

    bool stop() const { return cancelled && cancelled(); }
    void report(std::uint64_t done, std::uint64_t total, std::string message) const {
        if (progress) progress(done, total, std::move(message));
    }
};

// The OneNoteSyncStatus of the stored pages against the service. `client` is asked for only when pages are
// stored; its error (no session) gives the no-updates answer. Errors: "Failed to count pages: {}",
// "Failed to get last sync: {}", "Failed to fetch local pages: {}", "Update check cancelled" (one step per
// notebook).
core::Result<core::Json> check_for_updates(
    store::DbPool& pool, const std::function<std::expected<graph::GraphClient, std::string>()>& client,
    const RunControl& control = {});

// Deletes the stored pages (with their index rows) of the chosen sections (nullopt: every section with stored
// pages) that a complete listing of their section no longer holds; returns the page rows really deleted. One step
// per section; when cancelled, the sections already cleaned stay cleaned and the count so far is returned.
std::uint32_t cleanup_deleted_pages(store::DbPool& pool, const graph::GraphClient& client,
                                    const std::optional<std::vector<std::string>>& section_ids,
                                    const RunControl& control = {});

}  // namespace lumora::onenote
