/*
 * Brings the local OneNote store in line with the notebooks, sections and pages the signed-in
 * account lists. It first collects the listings to get a page total, then stores and indexes from
 * those same listings, then deletes stored pages known to be gone, and last rebuilds the word
 * search index. Cancellation and a change of account are checked between steps, and both end the
 * task as cancelled. A failure to list notebooks fails the task; failures further down are logged
 * and the run goes on.
 */
#include "onenote/full_sync.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "graph/graph_requests.h"
#include "log/logger.h"
#include "onenote/onenote_error.h"
#include "onenote/page_store.h"
#include "onenote/page_sync.h"

namespace lumora::onenote {

namespace {

// No filter selects everything, but a filter holding an empty list selects nothing.
bool selected(const std::optional<std::vector<std::string>>& filter, const std::string& id) {
    return !filter || std::find(filter->begin(), filter->end(), id) != filter->end();
}

// Ties the progress counters to one task. It keeps references to the manager and the task id, so
// both must outlive it.
class Run {
public:
    Run(tasks::TaskManager& tasks, const std::string& task_id) : tasks_(tasks), task_id_(task_id) {}

    // Also writes the Cancelled status when it finds the request, so a caller that gets true only
    // has to return.
    bool cancelled() const {
        if (!tasks_.is_cancelled(task_id_)) return false;
        log::info(log_module, "Sync cancelled by user");
        tasks_.update_status(task_id_, tasks::TaskStatus::Cancelled);
        return true;
    }
    void report(std::string message) {
        tasks_.update_progress(task_id_, tasks::TaskProgress::make(processed, total).with_message(std::move(message)));
    }

    std::uint64_t total = 0;
    std::uint64_t processed = 0;

private:
    tasks::TaskManager& tasks_;
    const std::string& task_id_;
};

core::Error cancelled_error() { return make_error(OneNoteError::Cancelled, "Sync cancelled"); }

// Another account took the data over: the run stores nothing more of the previous one and ends as cancelled.
core::Result<std::uint32_t> stop_for_another_account(tasks::TaskManager& tasks, const std::string& task_id) {
    log::info(log_module, "OneNote sync stopped: another Microsoft account signed in");
    tasks.update_status(task_id, tasks::TaskStatus::Cancelled);
    return core::fail(graph::account_changed_error());
}

}  // namespace

// Returns how many pages were indexed. On each error return the task's status has already been
// set, so the caller need not do it. `now` is asked again for each notebook and page, so their
// times follow the run's progress.
core::Result<std::uint32_t> run_full_sync(store::DbPool& pool, const PageEmbedder& embedder,
                                          const graph::GraphClient& client, tasks::TaskManager& tasks,
                                          const std::string& task_id, const FullSyncFilter& filter,
                                          const std::function<std::int64_t()>& now) {
    auto listed_notebooks = graph::list_notebooks(client);
    if (!listed_notebooks) {
        const auto text = fmt::format("Failed to fetch notebooks: {}", listed_notebooks.error().message());
        log::error(log_module, text);
        tasks.fail_task(task_id, text);
        return core::fail(make_error(OneNoteError::Graph, text));
    }
    std::vector<graph::Notebook> notebooks;
    for (auto& notebook : *listed_notebooks) {
        if (selected(filter.notebook_ids, notebook.id)) notebooks.push_back(std::move(notebook));
    }
    log::info(log_module, fmt::format("Found {} notebooks to sync (after filtering)", notebooks.size()));

    Run run(tasks, task_id);
    // Counting pass: the listings are kept for the page loop, so each is asked once.
    log::info(log_module, "Counting total pages for progress tracking...");
    // Failed listings are kept as well, so the loop below can log them and move on without asking
    // again.
    std::unordered_map<std::string, core::Result<std::vector<graph::Section>>> sections_of;
    std::unordered_map<std::string, core::Result<graph::Listing<graph::Page>>> pages_of;
    for (const auto& notebook : notebooks) {
        auto sections = graph::list_notebook_sections(client, notebook.id);
        if (sections) {
            for (const auto& section : *sections) {
                if (!selected(filter.section_ids, section.id)) continue;
                auto pages = graph::section_page_listing(client, section.id);
                // Only pages that were read are counted: two sections with 3 and 2 pages and a
                // third whose listing failed give a total of 5.
                if (pages) run.total += pages->items.size();
                pages_of.emplace(section.id, std::move(pages));
            }
        }
        sections_of.emplace(notebook.id, std::move(sections));
    }
    log::info(log_module, fmt::format("Total pages to process: {}", run.total));

    std::uint32_t synced = 0;
    // Ids of the pages seen in any section during this run, together with the sections whose
    // listing was whole; the deletion step needs both.
    std::unordered_set<std::string> listed;
    std::unordered_set<std::string> complete_sections;
    for (const auto& notebook : notebooks) {
        if (run.cancelled()) return core::fail(cancelled_error());
        if (!client.fence().is_current()) return stop_for_another_account(tasks, task_id);
        run.report(fmt::format("Sincronizando: {}", notebook.displayName));
        log::info(log_module, fmt::format("Processing notebook: {}", notebook.displayName));
        if (auto done = upsert_notebook(pool, client.fence(), notebook, now()); !done) {
            // The account can change after the check above, and the store call reports that
            // through its error. Other store errors only cost this notebook's own row: its
            // sections are still processed.
            if (done.error().is(graph::GraphError::AccountChanged)) return stop_for_another_account(tasks, task_id);
            log::warn(log_module, fmt::format("Failed to store notebook {}: {}", notebook.displayName, done.error().message()));
        }
        // `at` throws for an unknown key, but the counting pass stored a result for each of these
        // notebooks, failed or not.
        const auto& sections = sections_of.at(notebook.id);
        if (!sections) {
            log::warn(log_module, fmt::format("Failed to fetch sections for {}: {}", notebook.displayName,
                                              sections.error().message()));
            continue;
        }
        log::debug(log_module, fmt::format("Found {} sections in {}", sections->size(), notebook.displayName));
        for (const auto& section : *sections) {
            // Must be the same test as in the counting pass: a section left out there has no entry
            // in `pages_of`, and the lookup below would throw.
            if (!selected(filter.section_ids, section.id)) {
                log::debug(log_module, fmt::format("Skipping section {} (not selected)", section.displayName));
                continue;
            }
            if (run.cancelled()) return core::fail(cancelled_error());
            run.report(section.displayName + " / " + notebook.displayName);
            if (auto done = upsert_section(pool, client.fence(), section, notebook.id); !done) {
                if (done.error().is(graph::GraphError::AccountChanged)) return stop_for_another_account(tasks, task_id);
                log::warn(log_module, fmt::format("Failed to store section {}: {}", section.displayName, done.error().message()));
            }
            const auto& pages = pages_of.at(section.id);
            if (!pages) {
                log::warn(log_module, fmt::format("Failed to fetch pages for section {}: {}", section.displayName,
                                                  pages.error().message()));
                continue;
            }
            // A listing an item of which did not read may leave out any page: it deletes nothing.
            if (pages->complete) {
                complete_sections.insert(section.id);
            } else {
                log::warn(log_module, fmt::format("Pages of section {} not listed whole: {}", section.displayName,
                                                  pages->fault.value_or("")));
            }
            log::debug(log_module, fmt::format("Found {} pages in section {}", pages->items.size(), section.displayName));
            for (const auto& page : pages->items) {
                // Recorded before indexing, so a page that fails to index still counts as existing
                // and its stored copy is not deleted.
                listed.insert(page.id);
                if (run.cancelled()) return core::fail(cancelled_error());
                if (!client.fence().is_current()) return stop_for_another_account(tasks, task_id);
                // Raised before the report, so the first of 5 pages shows as 1/5. It counts
                // attempts, while `synced` counts only the calls that returned true.
                ++run.processed;
                run.report(fmt::format("Indexando: {} ({}/{})", page.title, run.processed, run.total));
                if (index_onenote_page(pool, embedder, client, PageContext{notebook.id, section.id}, page, now())) ++synced;
            }
        }
    }

    // The listings belong to the account the run began with, so after a change they must not
    // decide which stored pages to delete.
    if (!client.fence().is_current()) return stop_for_another_account(tasks, task_id);
    // Only pages of sections listed completely in this run can be known to be gone.
    std::vector<std::string> gone;
    // Ids are gathered first and removed afterwards, once this connection has gone out of scope,
    // because `remove_page` works from the pool itself. If the connection or the query fails, the
    // list stays empty and nothing is deleted.
    if (auto connection = pool.acquire()) {
        if (auto rows = (*connection)->fetch_all("SELECT id, section_id FROM onenote_pages")) {
            for (const auto& row : *rows) {
                auto id = row.get<std::string>("id").value_or("");
                auto section = row.get<std::string>("section_id").value_or("");
                // Example: section A was listed whole with p1 and p2, and the store has p1, p2 and
                // p3 under A, so p3 goes. Stored pages of a section that was filtered out or
                // failed to list stay. `listed` spans all sections, so a page stored under A but
                // now listed under B is kept.
                if (complete_sections.contains(section) && !listed.contains(id)) gone.push_back(std::move(id));
            }
        }
    }
    std::uint32_t cleaned = 0;
    for (const auto& id : gone) {
        auto done = remove_page(pool, id);
        if (!done) {
            log::warn(log_module, fmt::format("Failed to delete page {}: {}", id, done.error().message()));
            continue;
        }
        // A successful call can still return false, and such an id is not counted as cleaned.
        if (*done) ++cleaned;
    }
    if (cleaned > 0) log::info(log_module, fmt::format("Cleaned up {} deleted pages", cleaned));

    log::info(log_module, "Rebuilding FTS index for word search...");
    // Comes after the deletions, so the index is built from the pages that remain. A failure here
    // is only logged and the task still completes.
    if (auto rebuilt = rebuild_onenote_fts_entries(pool); !rebuilt) {
        log::warn(log_module, fmt::format("Failed to rebuild FTS index: {}", rebuilt.error().message()));
    }
    // Reached even when single notebooks, sections or pages failed, so Completed means the run got
    // to its end, not that every page was indexed.
    tasks.update_status(task_id, tasks::TaskStatus::Completed);
    log::info(log_module, fmt::format("Sync complete - {} pages synced and indexed", synced));
    return synced;
}

}  // namespace lumora::onenote
