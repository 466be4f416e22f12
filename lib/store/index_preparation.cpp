#include "store/index_preparation.h"

#include <fmt/format.h>

#include "log/logger.h"
#include "store/bulk_removal.h"
#include "store/db_error.h"
#include "store/files_fts.h"
#include "store/init_database.h"
#include "store/retired_tables.h"
#include "store/schema.h"
#include "store/schema_steps.h"
#include "store/unified_schema.h"
#include "store/vector_signs.h"

namespace lumora::store {

core::Result<std::shared_ptr<DbPool>> open_database(DbPoolOptions options) {
    return open_database_with(std::move(options), SchemaSetup::TablesFirst);
}

core::Result<void> prepare_search_indexes(DbPool& pool) {
    // A bulk removal the last exit cut goes on first, in short transactions beside the program's writers.
    (void)finish_pending_bulk_removals(pool);
    if (auto removed = remove_retired_tables(pool); !removed) {
        log::warn("database", fmt::format("The tables set aside are not all removed yet: {}", removed.error().message()));
    }
    auto connection = TRY(pool.acquire());
    Connection& c = *connection;
    // The migrations first: a rebuild they make is then what the comparison finds in step.
    TRY(run_one_time_migrations(c, Migrations::All));
    // Writers run beside this work: a re-signing pauses after each batch so that one waiting gets in.
    ResignOptions signing;
    signing.pause = background_batch_pause;
    TRY(reconcile_unified_vectors(c, signing));
    TRY(continue_files_fts_refill(c));
    // Last, so the statistics describe the indexes as the work above left them.
    TRY(update_query_statistics(c));
    return {};
}

IndexPreparation::IndexPreparation(Work work) : work_(work ? std::move(work) : Work(prepare_search_indexes)) {}

void IndexPreparation::run(DbPool& pool) {
    {
        std::lock_guard lock(mutex_);
        if (started_) return;
        started_ = true;
    }
    const auto started = std::chrono::steady_clock::now();
    auto done = work_(pool);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (done) {
        log::info("database", fmt::format("Search indexes prepared in {:.1f} s", seconds));
    } else {
        log::error("database", fmt::format("Failed to prepare the search indexes: {}", done.error().chain()));
    }
    std::lock_guard lock(mutex_);
    if (!done) failure_ = done.error();
    settled_flag_ = true;
    settled_.notify_all();
}

bool IndexPreparation::preparing() const {
    std::lock_guard lock(mutex_);
    return !settled_flag_;
}

std::optional<core::Error> IndexPreparation::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

bool IndexPreparation::wait_settled(std::chrono::milliseconds ceiling) const {
    std::unique_lock lock(mutex_);
    return settled_.wait_for(lock, ceiling, [&] { return settled_flag_; });
}

}  // namespace lumora::store
