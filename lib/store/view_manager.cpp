/*
 * Turns a filter value into rows of the filter tables, which the fixed view reads, and counts the
 * files the view then shows. The three public setters all end in `apply`, two of them with an
 * empty filter. `apply` keeps the change lock until it returns and does its database writes in one
 * transaction. It copies the filter into `current_` only after the commit, so the copy in memory
 * never runs ahead of the database.
 */
#include "store/view_manager.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text/case_mapping.h"
#include "core/text/debug_quote.h"
#include "core/text/white_space.h"
#include "log/logger.h"
#include "store/files_fts.h"
#include "store/fts_query.h"
#include "store/path_prefix.h"

namespace lumora::store {

namespace {

// For the log only: an absent text gives None and a present one Some(...), so an empty search can
// be told from no search.
std::string describe(const std::optional<std::string>& text) {
    return text ? fmt::format("Some({})", core::debug_quote(*text)) : "None";
}

// An absent list logs as None and an empty one as Some([]), although both leave the view
// unrestricted.
std::string describe(const std::optional<std::vector<std::string>>& list) {
    if (!list) {
        return "None";
    }
    std::vector<std::string> quoted;
    quoted.reserve(list->size());
    for (const auto& item : *list) {
        quoted.push_back(core::debug_quote(item));
    }
    return fmt::format("Some([{}])", fmt::join(quoted, ", "));
}

}  // namespace

const core::json::Record<ViewFilter>& json_record(core::json::Tag<ViewFilter>) {
    using core::json::field;
    // Built once, on the first call, and kept until the process ends, so the returned reference
    // stays valid for callers.
    static const core::json::Record<ViewFilter> record(
        "ViewFilter", field("search_query", &ViewFilter::search_query), field("extensions", &ViewFilter::extensions),
        field("folder_paths", &ViewFilter::folder_paths), field("file_size_min", &ViewFilter::file_size_min),
        field("file_size_max", &ViewFilter::file_size_max), field("modified_after", &ViewFilter::modified_after),
        field("modified_before", &ViewFilter::modified_before));
    return record;
}

ViewFilter ViewManager::current_filter() const {
    // The copy is made under the lock, so a caller never reads a filter that `apply` is
    // overwriting at that moment.
    std::lock_guard lock(current_mutex_);
    return current_;
}

core::Result<std::int64_t> ViewManager::update_visible_files_view(const ViewFilter& filter) { return apply(filter); }

core::Result<std::int64_t> ViewManager::create_default_view() { return apply(ViewFilter{}); }

core::Result<std::int64_t> ViewManager::reset_view() {
    log::debug("view_manager", "ViewManager::reset_view called");
    return apply(ViewFilter{});
}

core::Result<std::int64_t> ViewManager::apply(const ViewFilter& filter) {
    // Taken before a pool connection is borrowed, so changes queued here occupy none, and kept to
    // the end, so `current_` is assigned in the order of the commits.
    auto change = TRY(change_lock_.acquire(core::CancellationToken::never()));
    log::debug("view_manager", "ViewManager::update_visible_files_view called");
    log::debug("view_manager", fmt::format("Current filter: search={}, extensions={}, folders={}",
                                           describe(filter.search_query), describe(filter.extensions),
                                           describe(filter.folder_paths)));

    // A search of blanks is stored as NULL, which the view reads as no search; any other text goes
    // in untrimmed. `current_` still receives the filter as it was given.
    std::optional<std::string> search;
    if (filter.search_query && !core::trim(*filter.search_query).empty()) {
        search = filter.search_query;
    }

    std::int64_t visible = 0;
    {
        auto connection = TRY(pool_->acquire());
        Connection& c = *connection;
        auto transaction = TRY(c.begin_immediate());
        TRY(c.execute("DELETE FROM visible_files_filter"));
        // Absent bounds are bound as NULL, which the view takes as no limit.
        TRY(c.execute("INSERT INTO visible_files_filter (id, search_query, file_size_min, file_size_max, "
                      "modified_after, modified_before) VALUES (1, ?, ?, ?, ?, ?)",
                      {search, filter.file_size_min, filter.file_size_max, filter.modified_after,
                       filter.modified_before}));
        TRY(c.execute("DELETE FROM visible_files_filter_extensions"));
        // An absent or empty list leaves the table empty, which means no restriction. Extensions
        // go in as lower case because the view compares LOWER(ext); "PDF" and "pdf" both become
        // "pdf", and OR IGNORE drops the second.
        for (const auto& extension : filter.extensions.value_or(std::vector<std::string>{})) {
            TRY(c.execute("INSERT OR IGNORE INTO visible_files_filter_extensions (ext) VALUES (?)",
                          {core::to_lower(extension)}));
        }
        // While the keyword index is refilled (after an upgrade), the rows it has not reached are found by the
        // search's words themselves, as the keyword search finds them.
        TRY(c.execute("DELETE FROM visible_files_filter_unreached"));
        if (search) {
            // Stores the ids of the files that pass every word test and the `among` condition.
            // When no test comes back the table stays empty, and the search rests on the keyword
            // index alone.
            if (auto unreached = TRY(unreached_rows_test(c, fts_query_words(build_fts_or_query(*search))))) {
                TRY(c.execute(fmt::format("INSERT INTO visible_files_filter_unreached (id) SELECT f.id FROM files f "
                                          "WHERE {} AND {}",
                                          fmt::join(unreached->word_tests, " AND "), unreached->among),
                              std::span<const Param>(unreached->params())));
            }
        }
        TRY(c.execute("DELETE FROM visible_files_filter_folders"));
        for (const auto& folder : filter.folder_paths.value_or(std::vector<std::string>{})) {
            TRY(c.execute("INSERT OR IGNORE INTO visible_files_filter_folders (prefix) VALUES (?)",
                          {folder_prefix(folder)}));
        }
        // Counting inside the transaction runs the whole filter once: an unusable search text fails here and the
        // previous filter is restored by the rollback.
        visible = TRY(c.fetch_int("SELECT COUNT(*) FROM VisibleIndexedFiles"));
        // Any TRY that fails above this point returns before `current_` is touched.
        TRY(transaction.commit());
    }
    {
        std::lock_guard lock(current_mutex_);
        current_ = filter;
    }
    log::info("view_manager", fmt::format("View updated: {} files visible", visible));
    return visible;
}

}  // namespace lumora::store
