// The OneNote commands that compare the stored pages with the service and bring them up to date: the incremental
// update of chosen pages, the update check, the clean-up of deleted pages and the full synchronisation, which runs
// as a background task the page follows and can cancel.
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_registry.h"
#include "commands/graph_command_support.h"
#include "commands/onenote_commands_support.h"
#include "log/logger.h"
#include "onenote/full_sync.h"
#include "onenote/onenote_error.h"
#include "onenote/page_sync.h"
#include "tasks/task_manager.h"

namespace lumora::commands::onenote_support {

namespace {

// Runs the four OneNote synchronisation commands on top of the functions in onenote/. Each handler
// first obtains the database, then whatever else it needs of the embedder, a Graph client and a
// task, and turns the first failure into an error text for the caller. The check and the clean-up
// report through a TaskRun, which copes with a missing task manager. The full synchronisation
// insists on one, because its exclusive task is what keeps a second run out. Handlers hold no
// state between calls; closures handed to the onenote functions refer back to the context or to
// the TaskRun, so both must outlive the call.
constexpr const char* no_embeddings = "Embeddings system not initialized";

// Both filters are optional, so an absent filter stays distinguishable from an empty list all the
// way into the request.
struct IncrementalArgs {
    std::vector<std::string> page_ids_to_update;
    std::optional<std::vector<std::string>> notebook_ids;
    std::optional<std::vector<std::string>> section_ids;
};
// The unnamed Tag parameter only selects the overload. Since Tag carries the argument struct as
// its template argument, argument-dependent lookup finds this function as long as it stays in the
// struct's namespace. The record is a function-local static, built once on the first call, so the
// returned reference stays valid.
const core::json::Record<IncrementalArgs>& json_record(core::json::Tag<IncrementalArgs>) {
    static const core::json::Record<IncrementalArgs> record(
        "IncrementalArgs", core::json::field("pageIdsToUpdate", &IncrementalArgs::page_ids_to_update),
        core::json::field("notebookIds", &IncrementalArgs::notebook_ids),
        core::json::field("sectionIds", &IncrementalArgs::section_ids));
    return record;
}

struct SectionFilterArgs {
    std::optional<std::vector<std::string>> section_ids;
};
const core::json::Record<SectionFilterArgs>& json_record(core::json::Tag<SectionFilterArgs>) {
    static const core::json::Record<SectionFilterArgs> record(
        "SectionFilterArgs", core::json::field("sectionIds", &SectionFilterArgs::section_ids));
    return record;
}

// Same two filters as the incremental arguments but without a page list: here the run itself works
// out which pages to handle.
struct SyncAllArgs {
    std::optional<std::vector<std::string>> notebook_ids;
    std::optional<std::vector<std::string>> section_ids;
};
const core::json::Record<SyncAllArgs>& json_record(core::json::Tag<SyncAllArgs>) {
    static const core::json::Record<SyncAllArgs> record("SyncAllArgs",
                                                        core::json::field("notebookIds", &SyncAllArgs::notebook_ids),
                                                        core::json::field("sectionIds", &SyncAllArgs::section_ids));
    return record;
}

// The closure holds the context by reference and reads the time at each call, so a long run gets
// fresh timestamps. It must not be kept beyond the command that owns the context.
std::function<std::int64_t()> clock_of(CommandContext& context) {
    return [&context] { return unix_now(context); };
}

// Creates no task, so neither progress nor a cancel button exists for this command. The answer is
// whatever sync_pages_incrementally returns, wrapped as JSON.
CommandResult onenote_sync_incremental(CommandContext& context, const IncrementalArgs& args) {
    auto db = database(context, "onenote_sync_incremental");
    if (!db) return std::unexpected(db.error());
    // Answered before the embedder and the client are requested, so an empty list succeeds with 0
    // even without an embedding model or a sign-in. The database is still required.
    if (args.page_ids_to_update.empty()) {
        log::info(onenote::log_module, "No pages to update in incremental sync");
        return core::Json(0);
    }
    // The log shows 0 both for an absent filter and for an empty one; the request below keeps the
    // two apart.
    log::info(onenote::log_module,
              fmt::format("Starting incremental sync (silent) for {} pages (notebook filter: {}, section filter: {})",
                          args.page_ids_to_update.size(), args.notebook_ids ? args.notebook_ids->size() : 0,
                          args.section_ids ? args.section_ids->size() : 0));
    auto embedder = page_embedder(context);
    if (!embedder) {
        log::error(onenote::log_module, "Embeddings manager not available");
        return std::unexpected(std::string(no_embeddings));
    }
    auto client = graph_support::client(context, "onenote_sync_incremental");
    if (!client) return std::unexpected(client.error());
    const onenote::IncrementalRequest request{args.page_ids_to_update, args.notebook_ids, args.section_ids};
    return core::Json(onenote::sync_pages_incrementally(**db, *embedder, *client, request, clock_of(context)));
}

// A task in the task list for a long check or clean-up (when the program keeps one): its progress reaches the
// task's events and its cancel button stops the run between steps.
class TaskRun {
public:
    // The task is created under the same type as the full synchronisation, so only its name tells
    // the kinds apart. Without a task manager id_ stays empty, and every method checks tasks_
    // before using it.
    TaskRun(CommandContext& context, const char* name) : tasks_(context.tasks) {
        if (tasks_ != nullptr) id_ = tasks_->create_task(tasks::TaskType::GenerateEmbeddings, std::string(name), true);
    }
    // Without a task manager an empty control is returned, so the run has no callbacks. Otherwise
    // both callbacks capture this: the TaskRun must stay alive and in place for as long as the
    // control is used.
    onenote::RunControl control() const {
        if (tasks_ == nullptr) return {};
        return {.cancelled = [this] { return tasks_->is_cancelled(id_); },
                .progress = [this](std::uint64_t done, std::uint64_t total, std::string message) {
                    tasks_->update_progress(id_, tasks::TaskProgress::make(done, total).with_message(std::move(message)));
                }};
    }
    bool cancelled() const { return tasks_ != nullptr && tasks_->is_cancelled(id_); }
    // Ends the task, so it has to be called on every path once the TaskRun exists; there is no
    // destructor doing it. An error gives a failed task. Without one, a task whose cancel was
    // requested ends Cancelled, even if the work got through to its end, and any other ends
    // Completed.
    void finish(const std::optional<std::string>& error = std::nullopt) const {
        if (tasks_ == nullptr) return;
        if (error) {
            tasks_->fail_task(id_, *error);
        } else {
            tasks_->update_status(id_, cancelled() ? tasks::TaskStatus::Cancelled : tasks::TaskStatus::Completed);
        }
    }

private:
    tasks::TaskManager* tasks_;
    std::string id_;
};

// The client goes in as a factory, so nothing is requested from Graph sign-in here; a client is
// made only if and when the check asks for one.
CommandResult onenote_check_for_updates(CommandContext& context, const core::Json&) {
    auto db = database(context, "onenote_check_for_updates");
    if (!db) return std::unexpected(db.error());
    const TaskRun run(context, onenote::update_check_task_name);
    auto status = onenote::check_for_updates(
        **db, [&context] { return graph_support::client(context, "onenote_check_for_updates"); }, run.control());
    // A cancelled check also comes back as an error. Calling finish without the text lets the task
    // end as Cancelled instead of Failed, while the caller still receives the message.
    if (!status && run.cancelled()) {
        run.finish();
        return std::unexpected(status.error().message());
    }
    if (!status) {
        run.finish(status.error().message());
        return std::unexpected(status.error().message());
    }
    run.finish();
    return std::move(*status);
}

CommandResult onenote_cleanup_deleted_pages(CommandContext& context, const SectionFilterArgs& args) {
    auto db = database(context, "onenote_cleanup_deleted_pages");
    if (!db) return std::unexpected(db.error());
    auto client = graph_support::client(context, "onenote_cleanup_deleted_pages");
    if (!client) return std::unexpected(client.error());
    // Created only after the client is there, so a failed sign-in returns without leaving an
    // unfinished task in the list.
    const TaskRun run(context, onenote::cleanup_task_name);
    // The result is a plain value with no error branch, so this task ends Completed or Cancelled,
    // never Failed.
    const auto deleted = onenote::cleanup_deleted_pages(**db, *client, args.section_ids, run.control());
    run.finish();
    return core::Json(deleted);
}

CommandResult onenote_sync_all(CommandContext& context, const SyncAllArgs& args) {
    auto db = database(context, "onenote_sync_all");
    if (!db) return std::unexpected(db.error());
    // Unlike the check and the clean-up, this command cannot go without the task manager: it
    // provides the exclusion, the progress and the cancelling.
    if (context.tasks == nullptr) return std::unexpected(state_not_managed("taskManager", "onenote_sync_all"));
    log::write("INFO", onenote::log_module, "Starting OneNote sync with RAG embedding generation",
               core::Json{{"notebook_filter_count", args.notebook_ids ? args.notebook_ids->size() : 0},
                          {"section_filter_count", args.section_ids ? args.section_ids->size() : 0}});
    auto embedder = page_embedder(context);
    if (!embedder) {
        log::error(onenote::log_module, "Embeddings manager not available");
        return std::unexpected(std::string(no_embeddings));
    }
    // Requested after the embedder check, so a missing model leaves no task behind. From here on,
    // each early return has to fail the task first, or it would stay open and stand in the way of
    // the next synchronisation.
    auto task = context.tasks->create_exclusive_task(tasks::TaskType::GenerateEmbeddings, onenote::full_sync_task_name, true);
    // When created is false, the id belongs to the run already in progress, so that task must be
    // left untouched here.
    if (!task.created) {
        log::warn(onenote::log_module, fmt::format("OneNote sync already in progress (task: {}), skipping", task.id));
        return std::unexpected(std::string("Ya hay una sincronización de OneNote en progreso"));
    }
    log::info(onenote::log_module, fmt::format("Registered task: {}", task.id));
    // Taken before the token is requested, so an account change during that wait comes after the
    // fence and not before it. The same fence then goes to both clients.
    const auto fence = graph::AccountFence::current();
    auto token = graph_support::access_token(context, "onenote_sync_all");
    if (!token) {
        context.tasks->fail_task(task.id, fmt::format("Authentication failed: {}", token.error()));
        return std::unexpected(token.error());
    }
    // This client serves only as the source of the options for the long-lived one below. The token
    // is moved into it and must not be read afterwards.
    auto fixed = graph_support::client_for_token(context, std::move(*token), fence);
    if (!fixed) {
        context.tasks->fail_task(task.id, fixed.error());
        return std::unexpected(fixed.error());
    }
    // A long run outlives one token: the session's manager is asked for the current one on every request.
    const auto client = graph::GraphClient(context.token_manager, fixed->options()).with_fence(fence);
    const onenote::FullSyncFilter filter{args.notebook_ids, args.section_ids};
    // The run receives the task manager and the id, and no status is set here after it returns, on
    // success or on error: closing the task belongs to run_full_sync.
    auto synced = onenote::run_full_sync(**db, *embedder, client, *context.tasks, task.id, filter, clock_of(context));
    if (!synced) return std::unexpected(synced.error().message());
    return core::Json(*synced);
}

}  // namespace

// The names are the ones callers use and are repeated inside the handlers for their error texts,
// so a rename has to change both places.
void register_onenote_sync_commands(CommandTable& table) {
    table.add_with_args<IncrementalArgs>("onenote_sync_incremental", RunMode::Task, onenote_sync_incremental);
    table.add("onenote_check_for_updates", RunMode::Task, onenote_check_for_updates);
    table.add_with_args<SectionFilterArgs>("onenote_cleanup_deleted_pages", RunMode::Task, onenote_cleanup_deleted_pages);
    table.add_with_args<SyncAllArgs>("onenote_sync_all", RunMode::Task, onenote_sync_all);
}

}  // namespace lumora::commands::onenote_support
