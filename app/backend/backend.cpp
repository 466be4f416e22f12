/*
 * Turns the records that the shell's registry holds into the running set of command services, and
 * takes that set down again in a chosen order. start_backend runs the set-up hook and hands the
 * resulting shell to Backend::start, which fills one Parts struct step by step: registry records,
 * sign-in and remote-configuration services, chat services, command context, table, dispatcher.
 * Later pieces hold plain pointers and references to earlier ones, so the order of these steps and
 * of the fields in Parts matters. Two adapters let other modules act on this state:
 * RoutedClientSlot swaps the model client, and IndexFolderChanges brings watchers and index in
 * line with the configured folders.
 */
#include "backend/backend.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "auth/auth_commands.h"
#include "autosync/scheduler_state.h"
#include "startup/autosync_services.h"
#include "startup/context_file_source.h"
#include "chat/commands/chat_services.h"
#include "auth/auth_session_state.h"
#include "auth/oauth_callback_server.h"
#include "auth/remote_config_poller.h"
#include "auth/sign_in_services.h"
#include "auth/token_manager.h"
#include "auth/token_store.h"
#include "commands/command_registry.h"
#include "commands/file_commands_support.h"
#include "commands/pipeline_indexing_control.h"
#include "config/endpoints.h"
#include "config/remote_config_client.h"
#include "config/remote_config_services.h"
#include "config/remote_config_state.h"
#include "llm/client_factory.h"
#include "log/folders.h"
#include "log/logger.h"
#include "pipeline/folder_removal.h"
#include "pipeline/pipeline_host.h"
#include "store/background_removals.h"
#include "store/file_queries.h"
#include "startup/cron_runner_services.h"
#include "startup/external_server_services.h"
#include "startup/run_startup.h"
#include "startup/startup_steps.h"
#include "graph/calendar_caches.h"
#include "host/app_context.h"
#include "updates/updater.h"
#include "graph/rate_limiter.h"
#include "state/app_state.h"
#include "state/backend_tokens.h"
#include "telemetry/telemetry_client.h"
#include "tools/internal_servers.h"
#include "watch/watcher_registry.h"
#include "web/web_search_config.h"

namespace lumora::app {
namespace {

constexpr std::string_view kModule = "startup";

// The remote-configuration refresh's view of the active client slot. The refresh wakes `client_ready` itself once
// the rebuilt client is in place.
class RoutedClientSlot final : public config::ModelClientSlot {
public:
    // Keeps only a reference to the slot, which must outlive this object. Backend::start binds it
    // to the slot in AppState, and Parts keeps that state alive longer than this adapter.
    RoutedClientSlot(LlmClientSlot& slot, llm::ClientFactoryOptions options)
        : slot_(slot), options_(std::move(options)) {}

    // Builds the new client completely before it touches the slot, so when the factory fails the
    // error goes back to the refresh and the slot keeps the client it had.
    core::Result<void> replace_with_backend_routed_client(const config::AIModelEntry& entry,
                                                          const std::string& backend_url,
                                                          std::shared_ptr<config::AccessTokenSource> tokens) override {
        auto client = llm::create_backend_routed_client(entry, backend_url,
                                                        std::make_shared<AccessTokenBackendTokens>(std::move(tokens)), options_);
        if (!client) return core::fail(client.error());
        // The pointer that replace hands back is not needed here, so it is dropped on the spot.
        slot_.replace(std::move(*client)).reset();
        return {};
    }

private:
    LlmClientSlot& slot_;
    const llm::ClientFactoryOptions options_;
};

// Looks a record up by its type T; `what` serves only the message. With "TokenManager" and nothing
// registered, the error reads "The set-up hook registered no TokenManager", and TRY in
// Backend::start passes it on to the caller.
template <class T>
core::Result<std::shared_ptr<T>> record(StateRegistry& registry, std::string_view what) {
    if (auto found = registry.try_state<T>()) return found;
    return core::fail(fmt::format("The set-up hook registered no {}", what));
}

// What a settings change sets off in the index: the rows of removed folders go, new folders are indexed in the
// background, and the embedding time-out follows the setting.
class IndexFolderChanges final : public commands::FolderChangeHandler {
public:
    // Pool, pipeline, events, configuration and watchers may each be null; the methods test them
    // and skip the step that needs the missing one. The executor is held by reference and must
    // outlive this object.
    IndexFolderChanges(std::shared_ptr<store::DbPool> pool, std::shared_ptr<pipeline::PipelineHost> pipeline,
                       std::shared_ptr<core::EventSink> events, std::shared_ptr<SharedConfig> config,
                       std::shared_ptr<watch::WatcherRegistry> watchers, core::Executor& executor)
        : pool_(std::move(pool)),
          pipeline_(std::move(pipeline)),
          events_(std::move(events)),
          config_(std::move(config)),
          watchers_(std::move(watchers)),
          executor_(executor) {}

    // Stops the watchers even when there is no database; the deletion and the event need the pool.
    // Waiting changes of the removed folders are handled through the pipeline's pending list, or
    // left out of the call when there is no pipeline.
    void clean_up_removed_folders(const std::vector<std::string>& removed_folders,
                                  const std::vector<std::string>& remaining_paths) override {
        // A removed folder's watcher goes first, so no change of it is queued while its rows are deleted.
        if (watchers_) {
            for (const auto& folder : removed_folders) watchers_->stop(folder);
        }
        if (!pool_) return;
        // Runs in flight store nothing more of these folders once this answers.
        auto removed = pipeline::remove_folders_from_index(*pool_, removed_folders, remaining_paths,
                                                           pipeline_ ? pipeline_->pending_changes().get() : nullptr);
        // The method returns nothing, so the log is where a failure shows. Returning here also
        // keeps the completion event from being sent for a clean-up that did not finish.
        if (!removed) {
            log::error("cleanup", fmt::format("Failed to clean up removed folders: {}", removed.error().message()));
            return;
        }
        log::info("cleanup", fmt::format("Removed {} files of {} removed folders", removed->first, removed_folders.size()));
        // Example: removing two folders that held 30 indexed files sends both paths in
        // `removed_folders` and 30 in `deleted_count`.
        if (events_) {
            core::Json payload = core::Json::object();
            payload["removed_folders"] = removed_folders;
            payload["deleted_count"] = removed->first;
            events_->emit("folders-cleanup-completed", payload);
        }
    }
    // Starts one indexing run, by one of two routes. If start_watchers answers true, its task
    // calls `index` after arming the watches; if it answers false (automatic indexing off, no
    // watchers, or a full task pool), `index` is called right here.
    void start_auto_indexing() override {
        // The lambda holds its own share of the pipeline and not `this`, because it may run later
        // on an executor thread.
        auto index = [pipeline = pipeline_] {
            if (pipeline) {
                (void)pipeline->start_in_background(sync::IntegrationKind::Files, pipeline::PipelineTrigger::Command);
            } else {
                log::info("pipeline_commands", "No embedding model: the new folders are not indexed");
            }
        };
        // The run starts once the watches are armed: a change made meanwhile is seen by a watcher or by the walk.
        if (!start_watchers(index)) index();
    }
    // Without a pipeline or a processor there is nothing to adjust, and the call has no effect.
    void set_pipeline_embedding_timeout(std::uint64_t milliseconds) override {
        if (pipeline_ && pipeline_->processor()) pipeline_->processor()->set_timeout_ms(milliseconds);
    }

private:
    // The configured folders get their watchers as at start-up (only with automatic indexing on); a folder that
    // already has one keeps it. Adding a watch walks the folder tree, so it runs off the command's thread.
    // True when the watchers are being started, and `then` is called once they are.
    bool start_watchers(std::function<void()> then) {
        // False tells the caller that `then` will not be called from here, so it must do that work
        // itself.
        if (!watchers_ || !config_) return false;
        std::vector<std::string> folders;
        {
            // The lock is held just long enough to read the switch and copy the paths. Walking the
            // folder trees under it would block every other user of the configuration for as long
            // as the walk takes.
            auto guard = config_->lock.acquire(core::CancellationToken::never());
            if (!config_->value.auto_indexing_enabled) return false;
            for (const auto& folder : config_->value.folders) folders.push_back(folder.path);
        }
        // The task owns all it uses (a share of the registry, the copied paths, the callback), so
        // it does not depend on this object. A folder that cannot be watched is logged and passed
        // over; the others are still tried, and `then` runs in the end either way.
        auto started = executor_.spawn([watchers = watchers_, folders = std::move(folders), then] {
            for (const auto& folder : folders) {
                if (auto result = watchers->start(folder); !result)
                    log::warn("auto_watcher", fmt::format("Could not watch {}: {}", folder, result.error().message()));
            }
            then();
        });
        if (!started) log::warn("auto_watcher", "Could not start the watchers of the new folders: the task pool is full");
        // A refused task never calls `then`, so the result must be false here; true would leave
        // the new folders without their indexing run.
        return started.has_value();
    }

    std::shared_ptr<store::DbPool> pool_;
    std::shared_ptr<pipeline::PipelineHost> pipeline_;
    std::shared_ptr<core::EventSink> events_;
    std::shared_ptr<SharedConfig> config_;
    std::shared_ptr<watch::WatcherRegistry> watchers_;
    core::Executor& executor_;
};

// The updater: manifests and signing key from the service addresses; the running program may be replaced only
// inside the user's install folder ($HOME/.local).
std::shared_ptr<updates::UpdateService> make_update_service(const config::Endpoints& endpoints) {
    updates::UpdateSettings settings;
    settings.stable_manifest_url = endpoints.update_manifest_url;
    settings.beta_manifest_url = endpoints.update_beta_manifest_url;
    settings.public_key = endpoints.update_public_key;
    settings.running_version = std::string(host::build_version());
    std::error_code ec;
    // The link /proc/self/exe names the file of the running program. The error code form does not
    // throw: if the link cannot be read, program_path is empty.
    settings.program_path = std::filesystem::read_symlink("/proc/self/exe", ec);
    // HOME counts only when it is an absolute path: /home/me gives /home/me/.local, while an
    // unset, empty or relative value leaves user_install_dir at its default.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
        settings.user_install_dir = std::filesystem::path(home) / ".local";
    return std::make_shared<updates::UpdateService>(updates::Updater(std::move(settings)));
}

}  // namespace

// Owns or shares everything the commands reach. Fields are destroyed in reverse order of
// declaration, so each one stands after the fields it refers to: the poller after `remote_config`,
// `sign_in` after the poller, the context after `chat` and `indexing`, the dispatcher after the
// table. Put a new field after whatever it points to.
struct Backend::Parts {
    std::shared_ptr<core::EventSink> events;
    std::shared_ptr<AppState> state;
    std::shared_ptr<auth::AuthSessionState> auth_state;
    std::shared_ptr<auth::TokenManager> token_manager;
    std::shared_ptr<config::RemoteConfigState> remote_state;
    std::shared_ptr<ShutdownToken> shutdown;
    std::unique_ptr<RoutedClientSlot> routed_slot;
    std::shared_ptr<web::WebSearchConfig> web_search;  // the web-search tool's settings, filled by the refresh
    std::unique_ptr<auth::OAuthCallbackServer> callback_server;
    std::unique_ptr<auth::ClientRemoteConfigService> remote_config;
    std::unique_ptr<auth::RemoteConfigPoller> poller;
    std::unique_ptr<auth::SignInContext> sign_in;
    std::unique_ptr<GraphContextFileSource> context_files;  // pinned OneDrive items; outlives `chat`
    // Held by value, while the command context keeps its address. Parts therefore lives on the
    // heap and is not moved once start has filled it.
    chat::ChatCommandServices chat;
    std::unique_ptr<commands::PipelineIndexingControl> indexing;
    std::unique_ptr<files::IndexingControl> auto_sync_hold;  // around `indexing`
    std::shared_ptr<paths::PathPolicy> path_policy;
    std::unique_ptr<IndexFolderChanges> folder_changes;
    std::unique_ptr<commands::CommandContext> context;
    std::unique_ptr<commands::CommandTable> table;
    std::unique_ptr<commands::HostDispatcher> dispatcher;
};

// Parts exists from the beginning, though empty, so the destructor can also run on a back end
// whose start failed half-way.
Backend::Backend(std::unique_ptr<Shell> shell) : shell_(std::move(shell)), parts_(std::make_unique<Parts>()) {}

// Works on a half-built object too: the shared records are tested for null first, and resetting an
// empty pointer does nothing. What is not reset by name goes with parts_, and the shell goes after
// that because shell_ is declared before it.
Backend::~Backend() {
    // The listeners and the poller end on the shutdown token; the table goes before what its handlers reach.
    if (parts_->shutdown) parts_->shutdown->token.cancel();
    // The pipeline is stopped while the services and the context still exist, before any of them
    // is released below.
    if (parts_->state && parts_->state->pipeline_host) parts_->state->pipeline_host->stop();
    parts_->dispatcher.reset();
    parts_->table.reset();
    parts_->context.reset();
    parts_->sign_in.reset();
    parts_->poller.reset();
    parts_->callback_server.reset();
}

// Valid only on a back end that Backend::start returned, since the table is created near the end
// of that function.
commands::CommandTable& Backend::table() { return *parts_->table; }

core::Result<std::unique_ptr<Backend>> Backend::start(std::unique_ptr<Shell> shell, const Folders& folders,
                                                      core::Executor& executor,
                                                      std::shared_ptr<core::EventSink> events,
                                                      host::CommandDispatcherSlot& slot) {
    // The constructor is private, which rules out std::make_unique. Ownership is taken at once, so
    // each early return below also frees the parts built so far.
    std::unique_ptr<Backend> backend(new Backend(std::move(shell)));
    Parts& p = *backend->parts_;
    StateRegistry& registry = backend->shell_->registry();
    p.events = std::move(events);
    // The required records are fetched before anything is built. A missing one thus ends the start
    // before a service exists or the slot has a dispatcher.
    p.state = TRY(record<AppState>(registry, "AppState"));
    p.auth_state = TRY(record<auth::AuthSessionState>(registry, "AuthSessionState"));
    p.token_manager = TRY(record<auth::TokenManager>(registry, "TokenManager"));
    p.remote_state = TRY(record<config::RemoteConfigState>(registry, "RemoteConfigState"));
    p.shutdown = TRY(record<ShutdownToken>(registry, "ShutdownToken"));
    p.web_search = TRY(record<web::WebSearchConfig>(registry, "WebSearchConfig"));
    AppState& state = *p.state;
    // This one token goes to the sign-in services, the callback server and the poller, and the
    // scheduled prompts get a child of it, so the single cancel in the destructor reaches them
    // all.
    const core::CancellationToken shutdown = p.shutdown->token;

    auto endpoints = config::Endpoints::for_process();
    if (!endpoints) return core::fail(fmt::format("Invalid service addresses: {}", endpoints.error().message()));
    auto callback = auth::OAuthCallbackOptions::from_endpoints(*endpoints);
    if (!callback) return core::fail(callback.error());

    // Both the refresh's client slot and the command context get these options, so a client built
    // through either is set up alike.
    const llm::ClientFactoryOptions client_options = client_factory_options(folders);

    auto store = std::make_shared<const auth::TokenStore>(auth::TokenStore::for_folders(folders));
    auto services = auth::SignInServices::make(*endpoints, std::move(store), core::system_clock(), shutdown);
    p.routed_slot = std::make_unique<RoutedClientSlot>(*state.llm_client_slot, client_options);
    p.callback_server = std::make_unique<auth::OAuthCallbackServer>(*p.events, *callback, shutdown);
    // The handles refer to objects in AppState and Parts instead of owning them. Lock and value
    // come from the same shared configuration and belong together: the value is to be used only
    // while that lock is held.
    p.remote_config = std::make_unique<auth::ClientRemoteConfigService>(
        config::RemoteConfigClient(),
        config::RemoteConfigHandles{.token_manager = p.token_manager,
                                    .config_lock = state.config->lock,
                                    .config = state.config->value,
                                    .folders = folders,
                                    .remote_state = *p.remote_state,
                                    .llm_client = *p.routed_slot,
                                    .web_search = *p.web_search,
                                    .model_ready = *state.client_ready});
    // Needs the finished refresh service, as `sign_in` below needs the callback server, the poller
    // and the refresh.
    p.poller = std::make_unique<auth::RemoteConfigPoller>(*p.remote_config, *p.events, executor, core::system_clock(),
                                                          shutdown);
    p.sign_in = std::make_unique<auth::SignInContext>(auth::SignInContext{
        std::move(services), *p.auth_state, p.token_manager, *p.callback_server, *p.events, *p.poller,
        *p.remote_config, state.telemetry.get()});

    // The tests keep a null record from overwriting what the chat services already hold by
    // default.
    if (state.chat_cancellations) p.chat.cancellations = state.chat_cancellations;
    if (state.approvals) p.chat.approvals = state.approvals;
    p.chat.events = p.events.get();
    p.chat.tool_hub = state.internal_servers;
    if (state.internal_servers && state.internal_servers->external) {
        // The instructions are asked for on each call instead of being read once here, so a later
        // call gets what the servers answer at that moment. The captured share keeps them alive.
        p.chat.run.server_instructions = [external = state.internal_servers->external] {
            return external->server_instructions();
        };
    }
    p.chat.executor = &executor;
    // Without a data folder there is no place for the temporary copies, so no context file source
    // is made.
    if (auto data_dir = folders.app_data_dir()) {
        p.context_files = std::make_unique<GraphContextFileSource>(p.token_manager, *data_dir / "onedrive_temp");
        p.chat.context_files = p.context_files.get();
    }
    p.folder_changes = std::make_unique<IndexFolderChanges>(state.pool, state.pipeline_host, p.events, state.config,
                                                            state.watchers, executor);
    // The context mostly borrows: pointers taken with get() are null when the record is absent, so
    // handlers must test them, while the configuration, the client slot and `client_ready` are
    // dereferenced and must exist. Designated initialisers have to follow the declaration order of
    // CommandContext's fields.
    p.context = std::make_unique<commands::CommandContext>(commands::CommandContext{
        .folders = folders,
        .config_lock = state.config->lock,
        .config = state.config->value,
        .model = *state.llm_client_slot,
        .client_ready = *state.client_ready,
        .client_options = client_options,
        .token_manager = p.token_manager,
        .sign_in = p.sign_in.get(),
        .telemetry = state.telemetry.get(),
        .db = state.pool.get(),
        .features = state.internal_servers ? state.internal_servers->enabled_features.get() : nullptr,
        .folder_changes = p.folder_changes.get(),
        .chat = &p.chat,
        .search = state.hybrid_search,
        .api_client = state.api_client,
        .embedding_progress = state.embedding_progress.get(),
        .pipeline = state.pipeline_host,
        .watchers = state.watchers.get(),
        .python_runtime = state.python_runtime,
        .events = p.events.get(),
        .tasks = state.task_manager.get(),
        .scheduled_tasks = state.scheduled_tasks.get(),
        .graph_rate_limiter = state.graph_rate_limiter,
    });
    p.context->view_manager = state.view_manager;
    p.context->removals = state.removals;
    p.context->plugins = state.plugins.get();
    p.context->external_servers = external_server_registry(state.external_servers);
    p.context->updates = make_update_service(*endpoints);
    // Looked up with try_state and not with record, because the start may go on without a
    // scheduler. The scheduler commands then report the missing state themselves.
    p.context->autosync = registry.try_state<autosync::SchedulerState>();
    if (state.pool) p.context->calendar_caches = std::make_shared<graph::CalendarCaches>(state.pool);
    // Context and Parts share one policy object, so a path that allow_chosen_paths adds later also
    // counts for the file commands.
    p.path_policy = state.path_policy;
    p.context->path_policy = p.path_policy;
    p.context->configured_paths = &state.config->paths;
    p.context->events = p.events.get();
    if (state.pipeline) {
        p.indexing = std::make_unique<commands::PipelineIndexingControl>(state.pipeline);
        p.context->indexing = p.indexing.get();
    }
    // The hold takes the plain control, which is null when there is no pipeline, together with the
    // scheduler state. It then replaces the pointer set just above, so commands that pause or
    // resume indexing go through the hold.
    p.auto_sync_hold = hold_auto_sync_with(p.indexing.get(), p.context->autosync);
    p.context->indexing = p.auto_sync_hold.get();
    p.table = std::make_unique<commands::CommandTable>(*p.context, executor);
    // All handlers are registered before the dispatcher is installed, because from that moment
    // commands may arrive on other threads.
    commands::register_all_commands(*p.table);
    p.dispatcher = std::make_unique<commands::HostDispatcher>(*p.table);
    slot.install(p.dispatcher.get());
    log::info(kModule, fmt::format("Command dispatcher installed with {} commands", p.table->size()));
    // Scheduled prompts: the runner needs the refresh and the chat's run environment built above.
    auto data_dir = folders.app_data_dir();
    // The refresh callback captures a plain pointer into Parts, so the runner relies on this back
    // end staying alive. If the data folder is unknown, the runner gets an empty optional and the
    // start still succeeds.
    start_cron_runner(CronRunnerInputs{.state = p.state,
                                       .events = p.events,
                                       .refresh_remote_config =
                                           [remote = p.remote_config.get()](const core::CancellationToken& token) {
                                               return remote->refresh_remote_config(token);
                                           },
                                       .run = p.chat.run,
                                       .app_data_dir = data_dir ? std::optional(*data_dir) : std::nullopt,
                                       .work = &backend->shell_->work()},
                      executor, shutdown.child());
    return backend;
}

// Writes into the context without a lock, which is why it has to happen before commands can
// arrive.
void Backend::set_process_control(std::function<void()> restart, std::function<void()> quit) {
    parts_->context->restart_program = std::move(restart);
    parts_->context->quit_program = std::move(quit);
}

// Does nothing when the state came without a path policy. Otherwise paths are only ever added
// here, never withdrawn.
void Backend::allow_chosen_paths(const std::vector<std::string>& paths) {
    if (!parts_->path_policy) return;
    for (const auto& path : paths) parts_->path_policy->allow_chosen(path);
}

core::Result<std::unique_ptr<Backend>> start_backend(const Folders& folders, core::Executor& executor,
                                                     std::shared_ptr<core::EventSink> events,
                                                     host::CommandDispatcherSlot& slot, std::FILE* out) {
    // `events` is passed on by copy here because Backend::start needs it again; only that last use
    // moves it.
    auto shell = TRY(start_shell(folders, executor, events, out));  // its failure is printed already
    auto backend = Backend::start(std::move(shell), folders, executor, std::move(events), slot);
    if (!backend) {
        // The log receives the whole chain of causes, standard error just the outermost message.
        log::error(kModule, fmt::format("Failed to initialize application: {}", backend.error().chain()));
        std::fprintf(stderr, "Failed to initialize application: %s\n", backend.error().message().c_str());
    }
    return backend;
}

}  // namespace lumora::app
