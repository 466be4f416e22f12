// CommandContext: what the command handlers reach of the running application — the folders, the shared
// configuration and its lock, the active model client slot, the sign-in services, the database, the tool switches,
// telemetry — as handles the application owns. Optional services are null when the program runs without them (a
// command that needs one answers its error then).
//
// Thread-safety: the context itself is read-only after start-up; each handle carries its own locking rule
// (configuration: `config_lock`; model client: its slot; switches: their FairRwLock).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth_commands.h"
#include "auth/login_telemetry.h"
#include "auth/token_manager.h"
#include "config/app_config.h"
#include "config/configured_paths.h"
#include "core/concurrency/async_mutex.h"
#include "core/concurrency/fair_rw_lock.h"
#include "core/concurrency/notify.h"
#include "llm/chat_completions_api.h"
#include "llm/client_factory.h"
#include "llm/llm_client.h"
#include "log/folders.h"
#include "python/python_runtime.h"
#include "settings/pin_attempts.h"
#include "state/llm_client_slot.h"
#include "store/db_pool.h"
#include "tools/enabled_features.h"

namespace core {
class EventSink;
}
namespace lumora::search {
class HybridSearch;
}
namespace lumora::store {
class BackgroundRemovals;
class ViewManager;
}
namespace lumora::paths {
class PathPolicy;
}
namespace lumora::files {
class DesktopOpener;
class IndexingControl;
}
namespace core {
class EventSink;
}
namespace lumora::pipeline {
class PipelineHost;
}
namespace lumora::app {
struct EmbeddingProgressState;
}
namespace lumora::chat {
struct ChatCommandServices;
}
namespace lumora::watch {
class WatcherRegistry;
}
namespace lumora::tasks {
class TaskManager;
}
namespace lumora::scheduler {
class ScheduledTaskStore;
}
namespace lumora::graph {
class GraphRateLimiter;
class CalendarCaches;
}
namespace lumora::autosync {
class SchedulerState;
}
namespace lumora::plugins {
class PluginManager;
}
namespace lumora::mcp {
class ExternalServerManager;
}
namespace lumora::updates {
class UpdateService;
}

namespace lumora::commands {

// What a configuration change sets off beyond the configuration itself: the clean-up of removed folders and the
// background indexing of new ones, and the embedding time-out of a prepared indexing pipeline.
class FolderChangeHandler {
public:
    virtual ~FolderChangeHandler() = default;
    // Runs to its end; failures are logged by the handler, never returned.
    virtual void clean_up_removed_folders(const std::vector<std::string>& removed_folders,
                                          const std::vector<std::string>& remaining_paths) = 0;
    // Starts the indexing of the configuration's pending local folders and returns at once.
    virtual void start_auto_indexing() = 0;
    // Sets the embedding time-out of the pipeline when it has been prepared; otherwise does nothing.
    virtual void set_pipeline_embedding_timeout(std::uint64_t milliseconds) = 0;
};

struct CommandContext {
    const Folders& folders;
    core::AsyncMutex& config_lock;
    config::AppConfig& config;  // guarded by `config_lock`
    // The active model client and its readiness notifier (the managed state's `llm_client_slot`, `client_ready`).
    app::LlmClientSlot& model;
    core::Notify& client_ready;
    // Client time-outs and the `.user_email` marker for the clients the model commands build.
    llm::ClientFactoryOptions client_options = {};
    std::shared_ptr<auth::TokenManager> token_manager = {};
    // Microsoft Graph's base address for the Graph commands; unset means the process's endpoint settings.
    std::optional<std::string> graph_url = {};
    auth::SignInContext* sign_in = nullptr;
    auth::TelemetryService* telemetry = nullptr;
    store::DbPool* db = nullptr;
    tools::FeatureSwitches* features = nullptr;
    FolderChangeHandler* folder_changes = nullptr;
    chat::ChatCommandServices* chat = nullptr;
    // The hybrid search service (absent without an embedding model) and the embedding progress record.
    std::shared_ptr<search::HybridSearch> search = {};
    // The managed state's Chat Completions connection (remote embeddings go through it).
    std::shared_ptr<const llm::ChatCompletionsApi> api_client = {};
    app::EmbeddingProgressState* embedding_progress = nullptr;
    // The indexing pipeline (absent without an embedding model: its commands answer "Pipeline not initialized").
    std::shared_ptr<pipeline::PipelineHost> pipeline = {};
    // The process environment (tests give their own); unset variables are nullopt.
    std::function<std::optional<std::string>(std::string_view)> environment = {};
    // The operating system's full name of the user (the account's GECOS name); nullopt when none is recorded.
    std::function<std::optional<std::string>()> full_user_name = {};
    // Wall clock in Unix seconds (tests give their own).
    std::function<std::int64_t()> now_seconds = {};
    // The count of wrong advanced-settings PINs, shared by the three PIN commands (tests give one on a fake clock).
    std::shared_ptr<settings::PinAttempts> pin_attempts = std::make_shared<settings::PinAttempts>();
    // The running folder watchers (absent: the watcher commands answer that the state is not managed).
    watch::WatcherRegistry* watchers = nullptr;
    // The managed Python runtime's slot (retry_python_init refills it) and the window's event sink.
    std::shared_ptr<python::PythonRuntimeSlot> python_runtime = {};
    core::EventSink* events = nullptr;
    // The file commands: the visible-files view, the desktop opener (null: the desktop's own), where window events
    // go (null: dropped), the hold on background indexing while data is cleared (null: nothing to hold) and how long
    // clearing waits for running indexing to stop.
    std::shared_ptr<store::ViewManager> view_manager = {};
    // The one rule for the paths the page sends (null: paths are used as given, for tests of other areas).
    std::shared_ptr<const paths::PathPolicy> path_policy = {};
    // The path rule's copy of the configured folders, published with every configuration a command puts in force
    // (null: nothing reads one, for tests of other areas).
    config::ConfiguredPaths* configured_paths = nullptr;
    files::DesktopOpener* opener = nullptr;
    files::IndexingControl* indexing = nullptr;
    std::chrono::milliseconds indexing_stop_limit{30'000};
    // Where the bulk removals the user asks for go on once their fence is in (absent: the command removes the
    // rows itself before it answers).
    std::shared_ptr<store::BackgroundRemovals> removals = {};
    // The registry of background tasks (absent: the task commands answer that the state is not managed).
    tasks::TaskManager* tasks = nullptr;
    // The scheduled prompts (absent: their commands answer that the state is not managed), and the zone in which
    // the scheduler view's prompts run (unset: the system's zone when the zone database knows it).
    scheduler::ScheduledTaskStore* scheduled_tasks = nullptr;
    std::optional<std::string> schedule_zone = {};
    // The shared limit on concurrent Graph listings of the calendar commands (absent: no limit).
    std::shared_ptr<graph::GraphRateLimiter> graph_rate_limiter = {};
    // The integration sync scheduler's state (absent or not yet initialised: its commands answer "Scheduler not
    // initialized").
    std::shared_ptr<autosync::SchedulerState> autosync = {};
    // The calendar commands: one Graph response cache per signed-in account, living as long as the program (absent:
    // calendar reads go to Graph uncached), and the zone of their local months (unset: the machine's zone).
    std::shared_ptr<graph::CalendarCaches> calendar_caches = {};
    std::optional<std::string> calendar_zone = {};
    // The plugin manager (absent: the plugin commands answer that the state is not managed).
    plugins::PluginManager* plugins = nullptr;
    // The registry of external tool servers (absent: the external-server commands list nothing).
    std::shared_ptr<mcp::ExternalServerManager> external_servers = {};
    // The application updater with its pending update (absent: the update commands answer "state not managed"),
    // and the desktop shell's restart and exit (QUITTING set, code 0); unset: nothing happens (the test host).
    std::shared_ptr<updates::UpdateService> updates = {};
    std::function<void()> restart_program = {};
    std::function<void()> quit_program = {};
};

// The environment variable `name`, through the context's lookup or the process environment.
std::optional<std::string> environment_variable(const CommandContext& context, std::string_view name);
// Current time in whole Unix seconds.
std::int64_t unix_now(const CommandContext& context);

}  // namespace lumora::commands
