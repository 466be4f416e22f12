#include "startup/setup_app.h"

#include "graph/rate_limiter.h"
#include "startup/autosync_services.h"
#include "startup/document_services.h"
#include "startup/external_server_services.h"
#include "startup/file_tool_services.h"
#include "startup/m365_services.h"
#include "startup/media_web_services.h"
#include "startup/pipeline_services.h"
#include "startup/plugin_services.h"
#include "startup/vision_services.h"
#include "startup/search_services.h"
#include "startup/watch_services.h"

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "auth/auth_session_state.h"
#include "chat/commands/chat_cancellation.h"
#include "chat/prompts/prompt_files.h"
#include "chat/tooling/approvals.h"
#include "config/app_config_file.h"
#include "config/remote_config_state.h"
#include "core/http/client.h"
#include "core/http/url_policy.h"
#include "llm/client_factory.h"
#include "llm/user_email.h"
#include "log/folders.h"
#include "log/logger.h"
#include "mail/mail_mirror.h"
#include "startup/console.h"
#include "startup/background_tasks.h"
#include "startup/cache_seeding.h"
#include "embeddings/model_files.h"
#include "startup/startup_steps.h"
#include "store/background_removals.h"
#include "store/index_preparation.h"
#include "store/view_manager.h"
#include "sync/m365/m365_registration.h"
#include "scheduler/runner/scheduler_tool_operations.h"
#include "scheduler/scheduled_task_store.h"
#include "pipeline/pipeline_coordinator.h"
#include "pipeline/pipeline_host.h"
#include "sync/sync_contract.h"
#include "tasks/task_manager.h"
#include "telemetry/telemetry_client.h"

namespace lumora::app {
namespace {

// Spawns `job`, logging when the pool refuses it.
void spawn_detached(core::Executor& executor, std::string_view what, core::Job job) {
    if (auto spawned = executor.spawn(std::move(job)); !spawned) {
        log::error(startup_log_module, fmt::format("Failed to start {}: {}", what, spawned.error().message()));
    }
}

// The set-up of the Python runtime as a job for later: the slot is marked as being prepared now, so nothing that
// needs the runtime runs without it in between; the handle goes in only once the environment is complete.
std::function<void()> python_setup_job(const StartupOptions& options, std::shared_ptr<PythonRuntimeSlot> slot) {
    if (!options.services.setup_python_runtime) return {};
    slot->mark_preparing();
    return [setup = options.services.setup_python_runtime, events = options.events, slot = std::move(slot)] {
        auto runtime = setup();
        if (runtime) {
            log::info(startup_log_module, "Python runtime initialized");
            slot->replace(std::move(*runtime));
            return;
        }
        log::error(startup_log_module, fmt::format("Python init failed: {}", runtime.error().message()));
        core::Json payload = core::Json::object();
        payload["error"] = runtime.error().message();
        events->emit("python-init-failed", payload);
        slot->mark_settled();
    };
}

std::shared_ptr<telemetry::TelemetryClient> start_telemetry(const StartupOptions& options, SharedConfig& config,
                                                            const std::shared_ptr<auth::TokenManager>& tokens,
                                                            const core::CancellationToken& process_token) {
    auto guard = config.lock.acquire(core::CancellationToken::never());
    if (config.value.backend_url.empty()) return nullptr;
    telemetry::TelemetryOptions telemetry_options;
    telemetry_options.backend_url = config.value.backend_url;
    telemetry_options.app_version = options.app_version;
    if (auto folder = options.folders->get_config_dir()) {
        // The marker's trimmed text, read once; a sign-in later in the run does not change it.
        telemetry_options.user_email = llm::read_user_email(*folder / ".user_email");
    }
    telemetry_options.flush_interval = options.telemetry_interval;
    telemetry_options.clock = options.clock;
    auto client = std::make_shared<telemetry::TelemetryClient>(std::move(telemetry_options), tokens);
    // Not among the work the shutdown waits for: it ends with the process token, the shutdown's last step.
    spawn_detached(*options.executor, "the telemetry flush loop",
                   [client, process_token] { client->telemetry_flush_loop(process_token); });
    client->track_event("app_launch",
                        telemetry::app_launch_properties(config.value, options.folders->is_setup_complete()));
    return client;
}

}  // namespace

struct Shell::Pending {
    std::mutex mutex;
    std::condition_variable finished;
    int running = 0;
};

Shell::Shell(std::shared_ptr<StateRegistry> registry, std::chrono::milliseconds exit_wait, core::Executor& executor,
             std::chrono::milliseconds run_wait)
    : registry_(std::move(registry)),
      exit_wait_(exit_wait),
      run_wait_(run_wait),
      executor_(executor),
      pending_(std::make_shared<Pending>()) {}

Shell::~Shell() { process_token_.cancel(); }

void Shell::start_python_setup() {
    if (!python_setup_ || python_setup_started_.exchange(true)) return;
    // Not waited for at the end: the set-up cannot be cut short, and the process ends under it (nothing is
    // destroyed under a job still running, see the program's exit).
    spawn_detached(executor_, "the Python environment set-up", python_setup_);
}

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr sync::IntegrationKind kIntegrations[] = {sync::IntegrationKind::Calendar, sync::IntegrationKind::Email,
                                                   sync::IntegrationKind::Teams,    sync::IntegrationKind::OneNote,
                                                   sync::IntegrationKind::OneDrive, sync::IntegrationKind::Files};

// Polls `done` until it holds or `deadline` passes (for services that give no wait of their own).
template <class Done>
bool poll_until(Done done, SteadyClock::time_point deadline) {
    while (!done()) {
        if (SteadyClock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

void Shell::shutdown(std::string_view reason) {
    std::lock_guard once(shutdown_mutex_);
    if (shut_down_) return;
    shut_down_ = true;
    const auto started = SteadyClock::now();
    log::info(startup_log_module, fmt::format("Shutting down ({})", reason));
    auto state = registry_->try_state<AppState>();

    // 1. Every run is cancelled, and none starts any more.
    if (auto shutdown = registry_->try_state<ShutdownToken>()) shutdown->token.cancel();
    std::size_t turns = 0;
    if (state && state->chat_cancellations) turns = state->chat_cancellations->cancel_all();
    if (state && state->pipeline_host) state->pipeline_host->stop();  // no queued run starts after this one
    if (state && state->pipeline) {
        for (const auto kind : kIntegrations) {
            if (state->pipeline->cancel(kind))
                log::info(startup_log_module, fmt::format("Cancelled the {} pipeline run (closing)",
                                                          sync::integration_display(kind)));
        }
    }
    if (state && state->task_manager) {
        for (const auto& task : state->task_manager->get_active_tasks()) state->task_manager->cancel_task(task.id);
    }

    // 2. The cancelled runs store what they have, within the bound.
    const auto run_deadline = started + run_wait_;
    bool settled = true;
    if (state && state->chat_cancellations && !state->chat_cancellations->wait_idle(run_deadline)) {
        log::warn(startup_log_module, "A chat turn was still storing its answer at the end of the wait");
        settled = false;
    }
    if (state && state->pipeline &&
        !poll_until([&] {
            return std::none_of(std::begin(kIntegrations), std::end(kIntegrations),
                                [&](auto kind) { return state->pipeline->is_running(kind); });
        }, run_deadline)) {
        log::warn(startup_log_module, "A pipeline run was still running at the end of the wait");
        settled = false;
    }
    if (!work_->wait_idle(run_deadline)) {
        for (const auto& name : work_->running())
            log::warn(startup_log_module, fmt::format("Still running at the end of the wait: {}", name));
        settled = false;
    }
    if (turns > 0 || !settled)
        log::info(startup_log_module, fmt::format("Runs stopped ({} chat turn(s) cut) in {} ms", turns,
                                                  std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      SteadyClock::now() - started).count()));

    // 3. The services, in the reverse order of their start: the external tool servers and the close report (both
    //    late in start-up; they go together), then the process-long loops.
    if (state) {
        auto run_counted = [this](std::string_view what, std::function<void()> work) {
            auto pending = pending_;
            {
                std::lock_guard lock(pending->mutex);
                ++pending->running;
            }
            auto job = [pending, work = std::move(work)] {
                work();
                std::lock_guard lock(pending->mutex);
                --pending->running;
                pending->finished.notify_all();
            };
            if (auto spawned = executor_.spawn(std::move(job)); !spawned) {
                log::error(startup_log_module, fmt::format("Failed to start {}: {}", what, spawned.error().message()));
                std::lock_guard lock(pending->mutex);
                --pending->running;
            }
        };
        if (state->external_servers) {
            run_counted("the disconnection of external servers", [servers = state->external_servers, wait = exit_wait_] {
                servers->disconnect_all_external_servers(wait);
                log::info("external_mcp", "Disconnected all external MCP servers on shutdown");
            });
        }
        if (state->telemetry) {
            const auto elapsed = SteadyClock::now() - state->started_at;
            const auto secs =
                elapsed.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
            run_counted("the app-close report", [telemetry = state->telemetry, secs] {
                telemetry::send_app_close(*telemetry, static_cast<std::uint64_t>(secs));
            });
        }
        // The close report and the disconnections get a bounded time to finish, so the last events are sent and
        // no server process outlives the program for long; the exit does not wait longer than that.
        std::unique_lock lock(pending_->mutex);
        pending_->finished.wait_for(lock, exit_wait_, [&] { return pending_->running == 0; });
    }
    process_token_.cancel();
    log::info(startup_log_module, fmt::format("Shutdown done in {} ms",
                                              std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  SteadyClock::now() - started).count()));
}

void Shell::on_window_destroyed() { shutdown("the window was destroyed"); }

void Shell::on_exit() { shutdown("the event loop ended"); }

core::Result<std::unique_ptr<Shell>> setup_app(StartupOptions options) {
    const Folders& folders = *options.folders;
    // 2. The logger exists from the first line on.
    log::logger_instance();
    print_line(options.out, "Logger initialized");
    // 3. The embedding-model cache shipped with the program.
    {
        const auto data_dir = folders.app_data_dir();
        seed_embedding_cache(folders.resources_dir(),
                             data_dir ? std::optional(embeddings::fastembed_cache_dir(*data_dir)) : std::nullopt,
                             options.out);
    }
    // 4. The prompts folder of the chat's installed texts.
    if (const auto resources = folders.resources_dir(); !resources.empty()) {
        chat::record_resources_dir(resources);
    } else {
        log::error(startup_log_module, "Failed to resolve resource_dir for prompts: the program's own path is unknown");
    }
    // 5. The Python runtime slot; the environment is built in the background once the window shows
    //    (Shell::start_python_setup).
    auto python_slot = std::make_shared<PythonRuntimeSlot>();
    auto python_setup = python_setup_job(options, python_slot);
    // 7. Configuration, database and the core services: the one fatal step.
    options.core.out = options.out;
    if (!options.core.new_embeddings_manager) options.core.new_embeddings_manager = model_pool_factory(folders.app_data_dir());
    core::Result<CoreServices> core_services = core::fail("not run");
    try {
        core_services = init_core_services(folders, options.core);
    } catch (...) {
        log::error(startup_log_module, "Panic occurred during initialization");
        print_line(options.err, "Panic occurred during initialization");
        return core::fail("Panic occurred during initialization");
    }
    if (!core_services) {
        log::error(startup_log_module, fmt::format("Failed to initialize application: {}", core_services.error().chain()));
        print_line(options.err, fmt::format("Failed to initialize application: {}", core_services.error().message()));
        return core::fail(core_services.error());
    }
    CoreServices services = std::move(*core_services);
    // A mail synchronisation cut off with the last run of the program would otherwise show as running for good.
    mail::reset_stale_mirror_sync(*services.pool);
    // 8. System models are loaded after sign-in; the saved ones are dropped from memory when a back end is set.
    log::info(startup_log_module, "LLM Provider: Azure OpenAI");
    if (!services.config.backend_url.empty() && !services.config.ai_models.system_models.empty()) {
        log::info(startup_log_module, "Clearing saved system models (will load dynamically after auth)");
        services.config.ai_models.system_models.clear();
    }
    // 9.–11. The shared configuration, the placeholder and the restored model client.
    auto config = std::make_shared<SharedConfig>(std::move(services.config));
    log::info(startup_log_module, "Using placeholder LLM client (models load after authentication)");
    std::shared_ptr<llm::LlmClient> placeholder = std::make_shared<llm::PendingAuthClient>();
    auto active = restore_model_selection(placeholder, *config, services.token_manager,
                                          client_factory_options(folders));
    install_active_client(*services.llm_client_slot, std::move(active), *services.client_ready);
    // 14. The files view.
    auto view = std::make_shared<store::ViewManager>(services.pool);
    try {
        init_visible_files_view(*view, options.out, options.err);
    } catch (...) {
        print_line(options.err, "Warning: Failed to initialize view due to panic, continuing...");
    }
    // 16.–17. Plugin state.
    if (options.services.plugins) {
        if (auto loaded = options.services.plugins->load_state(); !loaded) {
            log::error("plugins", fmt::format("Failed to load plugin state: {}", loaded.error().message()));
        }
    }
    auto registry = std::make_shared<StateRegistry>();
    auto shell = std::make_unique<Shell>(registry, options.exit_wait, *options.executor, options.run_wait);
    shell->python_setup_ = std::move(python_setup);
    // 18. Telemetry, when a back end is configured.
    auto telemetry = start_telemetry(options, *config, services.token_manager, shell->process_token());
    // 20. Watcher inputs, read once.
    std::vector<std::string> watched_folders;
    bool auto_indexing = false;
    {
        auto guard = config->lock.acquire(core::CancellationToken::never());
        for (const auto& folder : config->value.folders) watched_folders.push_back(folder.path);
        auto_indexing = config->value.auto_indexing_enabled;
    }
    // The search service and the embedding processor over the model pool (absent without one).
    std::uint64_t embedding_timeout_ms = 0;
    {
        auto guard = config->lock.acquire(core::CancellationToken::never());
        embedding_timeout_ms = std::uint64_t(config->value.rag.embedding_timeout_secs) * 1000;
    }
    auto search_services = start_search_services(
        services.pool, services.embeddings, services.llm_client_slot,
        SearchServicesOptions{.embedding_timeout_ms = embedding_timeout_ms});
    // 13. The internal tool servers whose operations exist (after the search service the files tools use).
    auto path_policy = make_path_policy(folders.app_data_dir().value_or(std::filesystem::path{}), options.home, config);
    tools::InternalServerHandles handles;
    const auto m365_tools = make_m365_tool_handlers(services.pool, services.token_manager);
    handles.integrations = m365_tools.integrations;
    handles.orgnav = m365_tools.orgnav;
    const auto onedrive = make_onedrive_resolver(services.pool, services.token_manager,
                                                 folders.app_data_dir().value_or(std::filesystem::path(".")));
    add_file_tool_handles(handles, path_policy, services.pool, search_services.search,
                          services.embeddings != nullptr, python_slot, onedrive);
    handles.documents = make_document_operations(
        python_slot, path_policy, active_model_vision(config, services.token_manager, client_factory_options(folders)),
        onedrive, [folders = folders] { return folders.get_models_dir(); });
    auto scheduled_tasks = std::make_shared<scheduler::ScheduledTaskStore>(
        services.pool, options.clock ? *options.clock : core::system_clock());
    handles.scheduler = scheduler::make_scheduler_tool_operations(scheduled_tasks);
    const auto endpoints = config::Endpoints::for_process();
    const auto product_dir = folders.app_data_dir().value_or(std::filesystem::path("."));
    auto web_search = add_media_web_handles(
        handles, MediaWebInputs{.endpoints = endpoints ? *endpoints : config::Endpoints{},
                                .product_dir = product_dir,
                                .media_api_key = read_media_api_key(product_dir),
                                .paths = path_policy,
                                .events = options.events,
                                .allow_loopback_pages = core::http::loopback_only_for_tests()});
    handles.external = external_server_registry(options.services.external_servers);
    auto internal_servers = init_internal_servers(*config, std::move(handles));
    // 21. AppState.
    auto state = std::make_shared<AppState>();
    state->hybrid_search = search_services.search;
    state->embedding_processor = search_services.processor;
    auto data_dir = folders.app_data_dir();
    // Ends what runs in the background (a removal after its batch under way, the loops) when the program ends.
    auto shutdown = std::make_shared<ShutdownToken>();
    if (services.pool) {
        state->removals = std::make_shared<store::BackgroundRemovals>(
            services.pool, *options.executor, shutdown->token,
            [work = &shell->work()](std::string name, core::Job job) {
                return work->track(std::move(name), std::move(job));
            });
    }
    const auto pipeline_services = start_pipeline_services(PipelineServiceInputs{
        .pool = services.pool,
        .processor = search_services.processor,
        .config = config,
        .events = options.events,
        .task_pool = options.executor,
        .blocking_pool = embedding_blocking_pool(),
        .data_dir = data_dir ? *data_dir : std::filesystem::path(),
        .picture_setup = make_picture_setup(folders, services.token_manager, client_factory_options(folders)),
        .paths = path_policy,
        // The start-up check counted the folders before their walk: the counts follow every files run.
        .after_files_run = [folders = folders, config, pool = services.pool] {
            follow_folder_counts(folders, *config, *pool);
        },
        // A folder added (or added back) while a long run goes on is walked beside it: its counts follow when its
        // files are stored, not when that run ends.
        .after_files_served = [folders = folders, config, pool = services.pool](const std::vector<std::string>& paths) {
            follow_folder_counts(folders, *config, *pool, paths);
        },
    });
    state->pipeline_host = pipeline_services.host;
    if (pipeline_services.host) {
        // What a run learnt of the user's chosen places (a OneDrive folder moved, a folder or notebook deleted at
        // the service) goes into the settings under the fence of the run's account (a run of an account that signed
        // out meanwhile writes nothing), through a saved copy as every settings change.
        const auto keep_in_settings = [config, files = options.folders](const graph::AccountFence& fence,
                                                                         std::string_view what, const auto& change) {
            auto hold = fence.hold();
            if (!hold) return;
            auto guard = config->lock.acquire(core::CancellationToken::never());
            config::AppConfig copy = config->value;
            change(copy.integrations);
            if (copy.integrations == config->value.integrations) return;
            if (auto saved = config::save_app_config(*files, copy); !saved) {
                log::warn("m365_settings", fmt::format("Could not keep {} in the settings: {}", what,
                                                       saved.error().message()));
                return;
            }
            config->put_in_force(std::move(copy));
        };
        sync::M365ProviderSettings m365_settings;
        m365_settings.removals = state->removals;
        m365_settings.onedrive_folders_moved = [keep_in_settings](const graph::AccountFence& fence,
                                                                  const std::vector<sync::MovedDriveFolder>& moved) {
            keep_in_settings(fence, "the moved folders", [&](config::IntegrationsConfig& integrations) {
                sync::apply_moved_folders(integrations.onedrive_sync, moved);
            });
        };
        m365_settings.onedrive_folders_gone = [keep_in_settings](const graph::AccountFence& fence,
                                                                 const std::vector<sync::GonePlace>& gone) {
            keep_in_settings(fence, "the deleted folders", [&](config::IntegrationsConfig& integrations) {
                sync::drop_gone_folders(integrations.onedrive_sync, gone);
            });
        };
        m365_settings.onenote_notebooks_gone = [keep_in_settings](const graph::AccountFence& fence,
                                                                  const std::vector<sync::GonePlace>& gone) {
            keep_in_settings(fence, "the deleted notebooks", [&](config::IntegrationsConfig& integrations) {
                sync::drop_gone_notebooks(integrations.onenote_sync, gone);
            });
        };
        sync::install_m365_provider_factories(pipeline_services.host->providers(), services.token_manager,
                                              std::move(m365_settings));
    }
    // The integration sync trigger runs every integration the host can build; the agent's sync tool goes through it.
    const auto sync_trigger = make_sync_trigger(pipeline_services);
    connect_m365_tools(m365_tools, internal_servers, sync_trigger, search_services.search, config,
                       services.token_manager);
    if (pipeline_services.host) state->pipeline = pipeline_services.host->coordinator_handle();
    state->pending_changes = pipeline_services.pending_changes;
    state->watchers = start_watcher_registry(config, pipeline_services.pending_changes, options.events,
                                             *options.executor, shell->process_token(), pipeline_services.host,
                                             options.watch_index_delay);
    // The registry of background tasks; its events go to every window.
    const core::Clock& clock = options.clock ? *options.clock : core::system_clock();
    state->task_manager = std::make_shared<tasks::TaskManager>(options.events, clock);
    state->scheduled_tasks = scheduled_tasks;
    state->pool = services.pool;
    state->config = config;
    state->api_client = services.api_client;
    state->embedding_progress = std::make_shared<EmbeddingProgressState>();
    state->embeddings = services.embeddings;
    state->llm_client_slot = services.llm_client_slot;
    state->client_ready = services.client_ready;
    state->view_manager = view;
    state->internal_servers = internal_servers;
    state->plugin_manager = options.services.plugins;
    state->external_servers = options.services.external_servers;
    state->python_runtime = python_slot;
    state->path_policy = path_policy;
    state->graph_rate_limiter = std::make_shared<graph::GraphRateLimiter>();
    state->chat_cancellations = std::make_shared<chat::ChatCancellationRegistry>();
    state->approvals = std::make_shared<chat::ApprovalRegistry>();
    state->http_client = std::make_shared<core::http::Client>();
    state->telemetry = telemetry;
    state->started_at = std::chrono::steady_clock::now();
    state->plugins = start_plugin_manager(PluginServiceInputs{
        .product_dir = product_dir,
        .servers = make_plugin_server_host(external_server_registry(options.services.external_servers)),
        .download = make_plugin_download()});
    // Start-up registers the enabled plugins' servers through the manager itself unless a launcher was given.
    if (!state->plugin_manager) state->plugin_manager = make_plugin_launcher(state->plugins);
    // 24. The managed records.
    registry->manage(state);
    registry->manage(std::make_shared<auth::AuthSessionState>());
    registry->manage(services.token_manager);
    registry->manage(std::make_shared<config::RemoteConfigState>());
    registry->manage(web_search);
    // 23. The integration sync trigger of the agent's sync tool.
    registry->manage(sync_trigger);
    // 25. Background tasks, never waited for.
    core::Executor& executor = *options.executor;
    StartFileWatcher start_file_watcher = options.services.start_file_watcher;
    if (!start_file_watcher) {
        start_file_watcher = [watchers = state->watchers](const std::string& folder) { return watchers->start(folder); };
    }
    if (auto_indexing && !watched_folders.empty()) {
        spawn_detached(executor, "the folder watchers",
                       shell->work().track("folder watchers' start", [start = start_file_watcher, watched_folders] {
                           start_auto_watchers(start, watched_folders);
                       }));
    }
    // The search indexes' work over every chunk runs now, beside the window's start, then the consistency check
    // of the file index (its removals in paced batches, ended between two by the program's end); the configured
    // folders' indexing waits for both, so their writes do not queue behind that work nor meet its removals.
    state->index_preparation = services.index_preparation;
    const bool index_folders = auto_indexing && !watched_folders.empty();
    if (services.pool) {
        store::BatchPacing check_pacing;
        check_pacing.stop = shutdown->token;
        spawn_detached(executor, "the search index preparation",
                       shell->work().track("search index preparation",
                                           [preparation = services.index_preparation, pool = services.pool, folders,
                                            config, check_pacing, pipeline_services, index_folders] {
                                               if (preparation) preparation->run(*pool);
                                               check_file_index(folders, *config, *pool, check_pacing);
                                               if (index_folders) index_configured_folders(pipeline_services);
                                           }));
    } else if (index_folders) {
        index_configured_folders(pipeline_services);
    }
    if (options.services.pdf_library && folders.is_setup_complete() &&
        !options.services.pdf_library->pdfium_is_usable()) {
        spawn_detached(executor, "the PDF library download", options.services.pdf_library->download_pdfium_in_background);
    }
    if (options.services.external_servers) {
        spawn_detached(executor, "the external tool servers",
                       shell->work().track("external tool servers' connection",
                                           [servers = options.services.external_servers,
                                            plugins = state->plugin_manager, telemetry] {
                                               connect_external_servers_at_startup(*servers, plugins.get(),
                                                                                   telemetry.get());
                                           }));
    }
    if (options.services.cron_runner_loop) {
        spawn_detached(executor, "the cron runner",
                       shell->work().track("cron runner", [loop = options.services.cron_runner_loop,
                                                           stop = shutdown->token.child()] { loop(stop); }));
    }
    // The integration sync scheduler and its auto-sync loop, which ends with the shutdown token.
    registry->manage(start_auto_sync(AutoSyncInputs{.pool = services.pool,
                                                    .pipeline = pipeline_services.host,
                                                    .config = config,
                                                    .events = options.events,
                                                    .executor = options.executor,
                                                    .clock = options.clock},
                                     shutdown->token.child()));
    registry->manage(shutdown);
    return shell;
}

}  // namespace lumora::app
