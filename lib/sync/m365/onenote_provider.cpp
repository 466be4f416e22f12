/*
 * Compares the notebooks, sections and pages OneNote lists with the stored ones, and turns new or
 * changed pages into items with plain text. Discovery writes to the database itself: it stores the
 * rows of the chosen notebooks and their sections and removes containers that left, while single
 * pages are only reported. Each new or changed page carries a locator string with its place, which
 * processing reads back instead of asking the database. Absence counts only in a listing read to
 * its end. Chosen notebooks found gone are gathered during discovery, and next_sync_state hands
 * them over and empties the list.
 */
#include "sync/m365/onenote_provider.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "graph/graph_requests.h"
#include "log/logger.h"
#include "store/onenote_text.h"
#include "store/source_type.h"
#include "sync/folder_fence.h"
#include "sync/m365/item_text.h"

namespace lumora::sync {

namespace {

constexpr std::string_view chosen_notebook_gone =
    "The chosen notebook no longer exists in OneNote; choose the notebooks to synchronise again in the settings";


constexpr std::string_view onenote_log = "onenote_provider";

// "Page|{section id}|{notebook id}|{notebook name}|{section name}"; names last, as they may hold "|".
struct PageLocator {
    std::string section_id;
    std::string notebook_id;
    std::string notebook_name;
    std::string section_name;
};

// The notebook name is preceded by its length in bytes, so a "|" inside it is not taken for a
// separator. Section "s1" named "C" in notebook "n1" named "A|B" gives "Page|s1|n1|3|A|B|C". The
// section name needs no length, as it takes all that is left; the two ids are read up to the next
// "|" and must not hold one.
std::string page_locator(const graph::Section& section, const graph::Notebook& notebook) {
    return fmt::format("Page|{}|{}|{}|{}", section.id, notebook.id, notebook.displayName.size(), notebook.displayName) +
           "|" + section.displayName;
}

// Reverses page_locator. Text with another prefix or with a field missing gives nullopt, and
// process leaves such an item out; the Deleted items of discover carry an empty locator and end
// here.
std::optional<PageLocator> read_locator(std::string_view text) {
    if (!text.starts_with("Page|")) return std::nullopt;
    text.remove_prefix(5);
    PageLocator out;
    // Cuts the field before the next "|" off the front of `text`. The three calls below must run
    // in the order the fields were written, since each one starts where the last stopped.
    auto next = [&](std::string& into) {
        const auto bar = text.find('|');
        if (bar == std::string_view::npos) return false;
        into = std::string(text.substr(0, bar));
        text.remove_prefix(bar + 1);
        return true;
    };
    std::string length;
    if (!next(out.section_id) || !next(out.notebook_id) || !next(length)) return std::nullopt;
    std::size_t size = 0;
    for (char c : length) size = size * 10 + static_cast<std::size_t>(c - '0');
    // The 1 is the "|" between the two names. With "A|B|C" left and a size of 3, 4 is not above 5,
    // so the notebook is "A|B" and the section starts at index 4, "C". An empty section name still
    // passes: "A|B|" has exactly the 4 bytes needed.
    if (size + 1 > text.size()) return std::nullopt;
    out.notebook_name = std::string(text.substr(0, size));
    out.section_name = std::string(text.substr(size + 1));
    return out;
}


// The stored notebooks and their sections (section id → notebook id), with the names their pages' chunks carry.
struct StoredContainers {
    std::vector<std::string> notebooks;
    std::vector<std::pair<std::string, std::string>> sections;
    // A key without a name is a stored row whose name is NULL or did not read; a missing key is a
    // container not stored yet. discover takes the first as renamed, because no name differs from
    // any listed name, and the second as new.
    std::unordered_map<std::string, std::optional<std::string>> notebook_names;
    std::unordered_map<std::string, std::optional<std::string>> section_names;
    // Holds the same pairs as `sections`: the vector is walked to find sections that left, this
    // map is asked whether a listed section changed its notebook.
    std::unordered_map<std::string, std::string> section_notebooks;
};

// Rows whose id (or, for a section, notebook id) does not read are left out, so discover sees them
// as not stored. A failed query fails the whole load: a partial picture would hide containers that
// should be compared.
core::Result<StoredContainers> load_stored_containers(store::DbPool& pool) {
    auto connection = pool.acquire();
    if (!connection) return core::fail(sync_database_error(connection.error()));
    StoredContainers out;
    auto notebooks = (*connection)->fetch_all("SELECT id, display_name FROM onenote_notebooks");
    if (!notebooks) return core::fail(sync_database_error(notebooks.error()));
    for (const auto& row : *notebooks) {
        auto id = row.get<std::string>("id");
        if (!id) continue;
        out.notebook_names[*id] = row.get<std::optional<std::string>>("display_name").value_or(std::nullopt);
        // The id is moved only after it has served as the key above; the other way round the name
        // would be filed under an emptied string.
        out.notebooks.push_back(std::move(*id));
    }
    auto sections = (*connection)->fetch_all("SELECT id, notebook_id, display_name FROM onenote_sections");
    if (!sections) return core::fail(sync_database_error(sections.error()));
    for (const auto& row : *sections) {
        auto id = row.get<std::string>("id");
        auto notebook = row.get<std::string>("notebook_id");
        if (!id || !notebook) continue;
        out.section_names[*id] = row.get<std::optional<std::string>>("display_name").value_or(std::nullopt);
        out.section_notebooks[*id] = *notebook;
        out.sections.emplace_back(std::move(*id), std::move(*notebook));
    }
    return out;
}

// A notebook or section the service no longer lists (or a notebook switched off, whose row the settings keep, to
// be chosen again: `keep_row`): its pages with their chunks (vectors and keyword rows), a batch of pages per
// transaction, then its sections and own row, once the pages are gone. Returns the number of pages removed.
core::Result<std::size_t> remove_onenote_container(const RunOwner& owner, store::DbPool& pool, bool notebook,
                                                   const std::string& id, bool keep_row = false) {
    // The column is one of two fixed names, so it can be formatted into the SQL text; the id
    // itself is always bound as a parameter.
    const auto column = notebook ? std::string_view("notebook_id") : std::string_view("section_id");
    // Pages go before the section and notebook rows. If a batch fails, TRY returns with those rows
    // still stored, so the next run loads the container again and can take up the removal. The
    // delete repeats the container condition, so a page that has been given another container by
    // then is not deleted.
    const std::size_t pages =
        TRY(remove_items_in_batches(owner, pool, fmt::format("SELECT id FROM onenote_pages WHERE {} = ?", column), {id},
                                    fmt::format("DELETE FROM onenote_pages WHERE id = ? AND {} = ?", column),
                                    store::source_type_name(store::SourceType::OneNotePage)));
    TRY(write_as_owner(owner, pool, [&](store::Connection& c) -> core::Result<void> {
        if (notebook) {
            TRY(c.execute("DELETE FROM onenote_sections WHERE notebook_id = ?", {id}));
            // Only the notebook's own row depends on `keep_row`; its section rows go in both cases
            // and are inserted again when the notebook is chosen and listed once more.
            if (!keep_row) TRY(c.execute("DELETE FROM onenote_notebooks WHERE id = ?", {id}));
        } else {
            TRY(c.execute("DELETE FROM onenote_sections WHERE id = ?", {id}));
        }
        return {};
    }));
    return pages;
}

// A notebook or section's row written with, in the same transaction, what it changes for its stored pages: listed
// under another name (or a section under another notebook), their chunks name the old place, so the pages take
// the new one and are embedded again (their text is built from the stored names). A run stopped in between leaves
// both as they were, and the next run finds the place changed again.
core::Result<void> store_container(const RunOwner& owner, store::DbPool& pool, std::string_view upsert,
                                   store::Connection::Params params, bool notebook, const std::string& id,
                                   bool place_changed, const std::optional<std::string>& notebook_id = {}) {
    if (place_changed) {
        log::info(onenote_log, fmt::format("{} {} was renamed or moved: its pages are embedded again",
                                           notebook ? "Notebook" : "Section", id));
    }
    return write_as_owner(owner, pool, [&](store::Connection& c) -> core::Result<void> {
        // The row and the page marks must stay in one write. With the new name stored alone, the
        // next run would find stored and listed names equal and the pages would keep chunks naming
        // the old place.
        TRY(c.execute(upsert, params));
        if (!place_changed) return {};
        if (notebook) {
            TRY(c.execute("UPDATE onenote_pages SET has_embeddings = 0, needs_embedding = 1 WHERE notebook_id = ?",
                          {id}));
        } else {
            // A section may have moved to another notebook, so its pages take the given notebook
            // id as well. COALESCE keeps the present id when none is passed.
            TRY(c.execute("UPDATE onenote_pages SET notebook_id = COALESCE(?, notebook_id), has_embeddings = 0, "
                          "needs_embedding = 1 WHERE section_id = ?",
                          {notebook_id, id}));
        }
        return {};
    });
}

// A row that cannot be turned into an item is logged and left out instead of failing the run.
// discover then does not know that page: when listed it is judged as a new one, and when not
// listed it is not reported as deleted.
core::Result<std::vector<OneNotePageItem>> load_stored_pages(store::DbPool& pool) {
    auto connection = pool.acquire();
    if (!connection) return core::fail(sync_database_error(connection.error()));
    auto rows = (*connection)->fetch_all(
        "SELECT id, notebook_id, section_id, title, content, content_preview, created_date_time, "
        "last_modified_date_time, web_url, has_embeddings FROM onenote_pages");
    if (!rows) return core::fail(sync_database_error(rows.error()));
    std::vector<OneNotePageItem> out;
    for (const auto& row : *rows) {
        auto read = read_onenote_page_row(row);
        // A read error is wrapped as the item's own error, so a row that does not read and one
        // that does not convert both end in the same warning below.
        auto item = read ? onenote_item_from_row(std::move(*read)) : core::Result<OneNotePageItem>(core::fail(read.error()));
        if (!item) {
            log::warn(onenote_log, fmt::format("Skipping a stored OneNote page: {}", item.error().message()));
            continue;
        }
        out.push_back(std::move(*item));
    }
    return out;
}

}  // namespace

OneNoteProvider::OneNoteProvider(std::shared_ptr<store::DbPool> pool, std::shared_ptr<const graph::GraphClient> graph,
                                 config::OneNoteSyncConfig config, RunOwner owner, std::optional<std::uint64_t> built_at,
                                 ChosenPlacesGone notebooks_gone)
    : pool_(std::move(pool)),
      graph_(std::move(graph)),
      config_(std::move(config)),
      owner_(owner),
      built_at_(built_at.value_or(folder_fence_now())),
      notebooks_gone_(std::move(notebooks_gone)) {
    // Fixed once, when the provider is built. A `history_days` of 0 or less leaves `since_` unset,
    // which means no age limit; 30 sets it to 30 days before now.
    if (config_.history_days >= 1) since_ = std::chrono::system_clock::now() - std::chrono::days(config_.history_days);
}

// The removal runs inside retire_choices, and its result comes out through the captured `count`.
// The first failure replaces the count with the error and ends the loop; the notebooks handled
// before it stay removed. It belongs to no run, hence the empty RunOwner.
core::Result<std::size_t> take_out_notebooks(store::DbPool& pool, const std::vector<std::string>& notebooks) {
    core::Result<std::size_t> count = std::size_t{0};
    retire_choices("notebook", notebooks, [&] {
        for (const auto& id : notebooks) {
            // The notebook's own row stays: the settings list it, to be chosen again.
            auto pages = remove_onenote_container(RunOwner{}, pool, true, id, true);
            if (!pages) {
                count = core::fail(pages.error());
                return;
            }
            *count += *pages;
        }
    });
    return count;
}

// A write of this run needs two holds together: the run's ownership of the account, and the
// notebook choice as it stood at `built_at_`. When the first is refused its error returns at once
// and the second is not asked for.
core::Result<WriteHoldPtr> OneNoteProvider::hold_writes() const {
    auto owner = TRY(owner_.hold());
    return both_holds(std::move(owner), hold_choice_writes("notebook", built_at_));
}

// Carries the failures noted by process into the state, then reports the notebooks found gone. It
// is to be called after discover, which fills that list.
SyncState OneNoteProvider::next_sync_state(const SyncState& state, const DiscoveryResult&) const {
    SyncState next = state;
    failures_.stamp(next);
    std::vector<GonePlace> gone;
    {
        std::lock_guard lock(gone_mutex_);
        // The list is swapped out under the lock and the callback runs after the lock is released,
        // so a slow callback does not hold the mutex. A second call finds the list empty and
        // reports nothing twice.
        gone.swap(gone_);
    }
    if (!gone.empty() && notebooks_gone_) notebooks_gone_(owner_.fence(), gone);
    return next;
}

// Works in three stages: load what is stored, walk notebooks, sections and pages while storing
// container rows, then work out what left. The last stage needs the sets the walk fills, so it
// cannot run earlier or be mixed into the loop. Container changes are already written when a later
// step fails.
core::Result<DiscoveryResult> OneNoteProvider::discover(const SyncState&, const core::CancellationToken& cancel) const {
    failures_.reset();
    {
        std::lock_guard lock(gone_mutex_);
        gone_.clear();
    }
    DiscoveryResult result = DiscoveryResult::make(integration_kind_to_string(IntegrationKind::OneNote));
    const auto stored = TRY(load_stored_pages(*pool_));
    std::unordered_map<std::string, const OneNotePageItem*> stored_by_key;
    // The map points into `stored`, which is const and outlives it, so the pointers stay valid
    // through the whole method.
    for (const auto& item : stored) stored_by_key.emplace(item.common_record.key, &item);

    // Must be loaded before the loop below writes container rows. Read afterwards, the stored
    // names would already be the listed ones and no rename or move would be noticed.
    const auto containers = TRY(load_stored_containers(*pool_));

    if (cancel.is_cancelled()) return core::fail(sync_cancelled());
    auto notebooks = graph::notebook_listing(*graph_);
    if (!notebooks) return core::fail(graph_failure(notebooks.error(), cancel));
    // Only a whole listing shows which notebooks are gone.
    if (!notebooks->complete) {
        log::warn(onenote_log, fmt::format("Notebooks not listed whole: {}", notebooks->fault.value_or("")));
        result.push_skipped("notebooks", "Notebooks", notebooks->fault.value_or(""));
    }
    std::unordered_set<std::string> listed_notebooks;
    std::unordered_set<std::string> notebooks_with_sections;  // whose sections were listed to their end
    std::unordered_set<std::string> listed_sections;
    const std::unordered_set<std::string> enabled(config_.enabled_notebook_ids.begin(),
                                                  config_.enabled_notebook_ids.end());
    std::unordered_set<std::string> seen;
    std::unordered_set<std::string> complete_sections;
    std::unordered_set<std::string> chosen_notebooks;  // listed and synchronised by this run
    PieceReads notebooks_read;
    // Every chosen notebook gone: nothing is chosen (an empty choice alone means every notebook).
    const bool only_listed_chosen = !enabled.empty() || onenote_choice_gone(config_);
    for (const auto& notebook : notebooks->items) {
        if (cancel.is_cancelled()) return core::fail(sync_cancelled());
        // Noted before the filters below, so a notebook that is listed but not synchronised still
        // counts as existing: it keeps its row in the removal stage and is not reported as gone.
        listed_notebooks.insert(notebook.id);
        if (only_listed_chosen && !enabled.contains(notebook.id)) continue;
        if (notebook.isShared.value_or(false) && !config_.include_shared) continue;
        // Switched off since this run was built: the settings' removal took it, and nothing of it comes back.
        if (choice_retired_after("notebook", notebook.id, built_at_)) continue;
        chosen_notebooks.insert(notebook.id);
        notebooks_read.tried();
        const auto known_notebook = containers.notebook_names.find(notebook.id);
        const bool notebook_renamed =
            known_notebook != containers.notebook_names.end() && known_notebook->second != notebook.displayName;
        // On conflict only the name, the modified time and the sync time are refreshed; the other
        // columns keep the values of the first insert. A failed write is logged and the walk goes
        // on, as the pages can still be compared, but a cancelled one ends the run.
        if (auto done = store_container(
                owner_, *pool_,
                "INSERT INTO onenote_notebooks (id, display_name, created_date_time, last_modified_date_time, "
                "is_default, user_role, is_shared, sections_url, section_groups_url, self_url, last_sync) VALUES (?, ?, "
                "?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET display_name = excluded.display_name, "
                "last_modified_date_time = excluded.last_modified_date_time, last_sync = excluded.last_sync",
                {notebook.id, notebook.displayName, notebook.createdDateTime, notebook.lastModifiedDateTime,
                 notebook.isDefault.value_or(false), notebook.userRole, notebook.isShared.value_or(false),
                 notebook.sectionsUrl, notebook.sectionGroupsUrl, notebook.self, unix_seconds_now()},
                true, notebook.id, notebook_renamed);
            !done) {
            if (done.error().is(SyncError::Cancelled)) return core::fail(done.error());
            log::warn(onenote_log, fmt::format("Failed to store notebook '{}': {}", notebook.displayName,
                                               done.error().message()));
        }
        auto sections = graph::notebook_section_listing(*graph_, notebook.id);
        if (!sections) {
            if (cancel.is_cancelled()) return core::fail(sync_cancelled());
            log::warn(onenote_log, fmt::format("Skipping notebook '{}': {}", notebook.displayName,
                                               sections.error().message()));
            result.push_skipped(notebook.id, "Notebook:" + notebook.displayName, sections.error().message());
            // Such a notebook stays out of `notebooks_with_sections`, and none of its sections
            // enters `complete_sections`, so its stored sections and pages are kept although none
            // was seen.
            notebooks_read.failed(sections.error());
            continue;
        }
        if (sections->complete) {
            notebooks_with_sections.insert(notebook.id);
        } else {
            log::warn(onenote_log, fmt::format("Sections of notebook '{}' not listed whole: {}", notebook.displayName,
                                               sections->fault.value_or("")));
            result.push_skipped(notebook.id, "Notebook:" + notebook.displayName, sections->fault.value_or(""));
        }
        PieceReads sections_read;  // a notebook none of whose sections could be read was not read
        for (const auto& section : sections->items) {
            if (cancel.is_cancelled()) return core::fail(sync_cancelled());
            // Noted before its pages are listed: a section whose pages cannot be read still exists
            // and must not be removed below.
            listed_sections.insert(section.id);
            sections_read.tried();
            const auto known_name = containers.section_names.find(section.id);
            const auto known_notebook_of = containers.section_notebooks.find(section.id);
            // True only for a section already stored under another notebook. Stored under "n1" and
            // now listed under "n2", it is updated in place and its pages follow it; one not
            // stored yet has no pages to move.
            const bool section_moved =
                known_notebook_of != containers.section_notebooks.end() && known_notebook_of->second != notebook.id;
            const bool section_changed =
                section_moved || (known_name != containers.section_names.end() && known_name->second != section.displayName);
            if (auto done = store_container(
                    owner_, *pool_,
                    "INSERT INTO onenote_sections (id, notebook_id, display_name, created_date_time, "
                    "last_modified_date_time, is_default, pages_url, self_url) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON "
                    "CONFLICT(id) DO UPDATE SET notebook_id = excluded.notebook_id, display_name = "
                    "excluded.display_name, last_modified_date_time = excluded.last_modified_date_time",
                    {section.id, notebook.id, section.displayName, section.createdDateTime,
                     section.lastModifiedDateTime, section.isDefault.value_or(false), section.pagesUrl, section.self},
                    false, section.id, section_changed, notebook.id);
                !done) {
                if (done.error().is(SyncError::Cancelled)) return core::fail(done.error());
                log::warn(onenote_log, fmt::format("Failed to store section '{}': {}", section.displayName,
                                                   done.error().message()));
            }
            auto pages = graph::section_page_listing(*graph_, section.id);
            if (!pages) {
                if (cancel.is_cancelled()) return core::fail(sync_cancelled());
                log::warn(onenote_log, fmt::format("Skipping section '{}': {}", section.displayName,
                                                   pages.error().message()));
                result.push_skipped(section.id, fmt::format("Section:{}:{}", section.displayName, notebook.displayName),
                                    pages.error().message());
                sections_read.failed(pages.error());
                continue;
            }
            if (pages->complete) {
                complete_sections.insert(section.id);
            } else {
                log::warn(onenote_log, fmt::format("Pages of section '{}' not listed whole: {}", section.displayName,
                                                   pages->fault.value_or("")));
                result.push_skipped(section.id, fmt::format("Section:{}:{}", section.displayName, notebook.displayName),
                                    pages->fault.value_or(""));
            }
            for (const auto& page : pages->items) {
                // Noted before the age check and shared by all sections, so neither an old page
                // nor one now listed in another section is taken as deleted.
                seen.insert(page.id);
                const auto modified = read_optional_item_time(page.lastModifiedDateTime);
                const auto known = stored_by_key.find(page.id);
                if (known == stored_by_key.end()) {
                    // The age limit applies to pages not stored yet. With a limit of 30 days, an
                    // unknown page last changed 45 days ago is passed over, while a stored one of
                    // the same age stays and counts as unchanged. An unknown page whose time does
                    // not read is taken as new.
                    if (since_ && modified && *modified < *since_) continue;
                    result.new_items.push_back(DiscoveredItem{std::nullopt, page.id, section.id,
                                                              page_locator(section, notebook), modified, ChangeKind::New});
                } else if (modified && datetime_is_after(*modified, known->second->common_record.modified_at)) {
                    result.updated_items.push_back(DiscoveredItem{0, page.id, section.id,
                                                                  page_locator(section, notebook), modified,
                                                                  ChangeKind::Modified});
                } else {
                    // Also reached by a stored page whose listed time does not read: without a
                    // time there is no sign of a change, so it is not downloaded again.
                    ++result.unchanged_count;
                }
            }
        }
        // A notebook whose sections were listed but not read counts as a failed notebook too, so
        // the final outcome reflects it.
        if (auto read = sections_read.outcome(onenote_log, "sections of notebook " + notebook.id); !read) {
            notebooks_read.failed(read.error());
        }
    }
    for (const auto& item : stored) {
        // A stored page is deleted only when its section's pages were listed to the end. Pages of
        // a section that left altogether are not reported here, since that section is not in
        // `complete_sections`; they go with their container below.
        if (seen.contains(item.common_record.key) || !complete_sections.contains(item.section_id)) continue;
        result.deleted_items.push_back(DiscoveredItem{std::nullopt, item.common_record.key, item.section_id, "",
                                                      std::nullopt, ChangeKind::Deleted});
    }
    // Containers the service no longer lists go with everything in them: a notebook missing from the whole
    // notebook listing, a section missing from its notebook's whole section listing; a notebook a listing that is
    // not whole leaves out stays as it is.
    // A notebook switched off in the settings (not chosen, or shared and shared ones left out) loses its pages and
    // sections but keeps its row, which the settings list to be chosen again: the settings' removal took its pages,
    // and this takes what a run in flight then stored of it.
    for (const auto& id : containers.notebooks) {
        if (chosen_notebooks.contains(id)) continue;
        const bool listed = listed_notebooks.contains(id);
        if (!listed && !notebooks->complete) continue;
        if (cancel.is_cancelled()) return core::fail(sync_cancelled());
        // `listed` doubles as `keep_row`: a notebook still at the service but not chosen keeps its
        // row, one that is gone loses it.
        const auto pages = TRY(remove_onenote_container(owner_, *pool_, true, id, listed));
        result.removed_count += pages;
        if (!listed) {
            // A kept row brings an unchosen notebook back to this loop on each run, so the other
            // message is written only when pages really went.
            log::info(onenote_log, fmt::format("Notebook {} is no longer listed: removed with its {} pages", id, pages));
        } else if (pages > 0) {
            log::info(onenote_log, fmt::format("Notebook {} is no longer chosen: its {} pages removed", id, pages));
        }
    }
    for (const auto& [id, notebook_id] : containers.sections) {
        // A section moved to another synchronised notebook is in `listed_sections` under its new
        // place and is passed over here. Sections of a notebook that was not walked are passed
        // over as well, because their listing was never read.
        if (listed_sections.contains(id) || !notebooks_with_sections.contains(notebook_id)) continue;
        if (cancel.is_cancelled()) return core::fail(sync_cancelled());
        const auto pages = TRY(remove_onenote_container(owner_, *pool_, false, id));
        result.removed_count += pages;
        log::info(onenote_log, fmt::format("Section {} is no longer listed: removed with its {} pages", id, pages));
    }
    // A chosen notebook the whole listing no longer holds was deleted at the service (its pages went above): said
    // under its last known name, so that the user chooses again rather than reading a quiet run as a synced one.
    if (notebooks->complete) {
        for (const auto& id : config_.enabled_notebook_ids) {
            if (listed_notebooks.contains(id)) continue;
            // The name comes from the picture loaded at the start, which still holds it although
            // the loop above has deleted the row.
            const auto name = containers.notebook_names.find(id);
            // Its row goes with it: a later run no longer knows its name (an id means nothing to the user).
            const bool named = name != containers.notebook_names.end() && name->second;
            const std::string label = named ? "Notebook:" + *name->second : std::string("Notebook");
            log::warn(onenote_log, fmt::format("The chosen notebook {} no longer exists", id));
            result.push_skipped(id, label, std::string(chosen_notebook_gone));
            std::lock_guard lock(gone_mutex_);
            gone_.push_back(GonePlace{id, named ? *name->second : id});
        }
    }
    // Judged last, so the deletions and the notebooks found gone are worked out even when this
    // ends the run with an error.
    TRY(notebooks_read.outcome(onenote_log, "chosen notebooks"));
    return result;
}

// Pages are grouped by section first, because the titles, times and links come from the section's
// page listing: three pages from two sections cost two listings and three downloads. A page that
// fails is noted and left out, while a cancellation drops the items built so far.
core::Result<SyncItems> OneNoteProvider::process(std::span<const DiscoveredItem> items,
                                                 std::shared_ptr<SyncProgress> progress,
                                                 const core::CancellationToken& cancel) const {
    SyncItems out;
    std::map<std::string, std::pair<PageLocator, std::vector<std::string>>> by_section;
    for (const auto& item : items) {
        auto locator = read_locator(item.locator);
        if (!locator) continue;
        auto& entry = by_section[locator->section_id];
        entry.first = *locator;
        entry.second.push_back(item.key);
    }
    progress->set_total(items.size());
    std::uint64_t done = 0;
    for (const auto& [section_id, entry] : by_section) {
        if (cancel.is_cancelled()) return core::fail(sync_cancelled());
        const auto& [where, wanted] = entry;
        sync_progress_update(*progress, "Descargando sección: " + where.section_name);
        auto pages = graph::list_section_pages(*graph_, section_id);
        if (!pages) {
            if (cancel.is_cancelled()) return core::fail(sync_cancelled());
            log::warn(onenote_log, fmt::format("Failed to list pages of section {}: {}", section_id,
                                               pages.error().message()));
            // Without the listing none of the section's wanted pages can be built, so all of them
            // are noted as failed at once.
            failures_.note(*progress, wanted.size());
            continue;
        }
        const std::unordered_set<std::string> wanted_ids(wanted.begin(), wanted.end());
        for (const auto& page : *pages) {
            if (!wanted_ids.contains(page.id)) continue;
            if (cancel.is_cancelled()) return core::fail(sync_cancelled());
            auto html = graph::get_page_content(*graph_, page.id);
            // Counted before the result is checked, so a page that failed to download still moves
            // the progress on.
            progress->set_processed(++done);
            if (!html) {
                if (cancel.is_cancelled()) return core::fail(sync_cancelled());
                log::warn(onenote_log, fmt::format("Failed to download page {}: {}", page.id, html.error().message()));
                failures_.note(*progress);
                continue;
            }
            auto created = read_item_time(page.createdDateTime);
            auto modified = read_item_time(page.lastModifiedDateTime);
            // An item needs both times, so a page that discovery let through without a readable
            // one is noted as a failure here and not stored.
            if (!created || !modified) {
                log::warn(onenote_log, fmt::format("Failed to convert page {}: unreadable times", page.id));
                failures_.note(*progress);
                continue;
            }
            auto item = std::make_unique<OneNotePageItem>();
            item->common_record = store::SyncItemCommon{.is_update = std::nullopt,
                                                        .key = page.id,
                                                        .parent = where.notebook_id,  // the fence's name
                                                        .location = "",
                                                        .created_at = *created,
                                                        .modified_at = *modified,
                                                        .extra_time = std::nullopt,
                                                        .deleted_locally = false,
                                                        .ignored = false,
                                                        .source_type = store::SourceType::OneNotePage};
            item->notebook_id = where.notebook_id;
            item->notebook_name = where.notebook_name;
            item->section_id = section_id;
            item->section_name = where.section_name;
            item->page_title = page.title;
            // Text and preview are both made from the HTML, so they must come before it is moved
            // into the item.
            item->content = store::onenote_html_to_text(*html);
            item->content_preview = store::onenote_text_preview(*html);
            item->html_content = std::move(*html);
            if (page.links && page.links->oneNoteWebUrl) item->web_url = page.links->oneNoteWebUrl->href;
            out.push_back(std::move(item));
        }
    }
    return out;
}

}  // namespace lumora::sync
