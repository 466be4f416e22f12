// The managed state: the records that live for the whole process and that command handlers and background tasks
// reach by type. `AppState` bundles the shared service handles; the other records (sign-in session, pipeline,
// scheduler, token manager, pending update, remote configuration, shutdown token) are registered beside it in the
// StateRegistry (state_registry.h). A handle whose service start-up did not build stays empty (no database, no
// embedding model pool, a service left out of `LaunchServices`), and its commands answer that it is missing.
//
// Thread-safety: AppState is built once and never changed; every handle guards its own service (the lock named
// with each field). Copies share the services.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/app_config.h"
#include "config/configured_paths.h"
#include "config/remote_config_services.h"
#include "core/concurrency/async_mutex.h"
#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/fair_rw_lock.h"
#include "core/concurrency/notify.h"
#include "startup/launch_services.h"
#include "state/llm_client_slot.h"

namespace core::http {
class Client;
}
namespace lumora::store {
class BackgroundRemovals;
class DbPool;
class IndexPreparation;
class ViewManager;
}  // namespace lumora::store
namespace lumora::llm {
class ChatCompletionsApi;
class LlmClient;
}  // namespace lumora::llm
namespace lumora::embeddings {
class EmbeddingsManager;
}
namespace lumora::embeddings {
class EmbeddingProcessor;
}
namespace lumora::pipeline {
class PipelineCoordinator;
class PipelineHost;
}
namespace lumora::sync {
class PendingChangeQueue;
}
namespace lumora::watch {
class WatcherRegistry;
}
namespace lumora::search {
class HybridSearch;
}
namespace lumora::tools {
struct InternalServers;
}
namespace lumora::paths {
class PathPolicy;
}
namespace lumora::chat {
class ApprovalRegistry;
class ChatCancellationRegistry;
}  // namespace lumora::chat
namespace lumora::telemetry {
class TelemetryClient;
}
namespace lumora::tasks {
class TaskManager;
}
namespace lumora::graph {
class GraphRateLimiter;
}
namespace lumora::scheduler {
class ScheduledTaskStore;
}
namespace lumora::plugins {
class PluginManager;
}

namespace lumora::app {

// The configuration of the running program, behind its asynchronous lock (held across awaits, never by the UI
// thread). Whoever changes `value` does it through `put_in_force`, so the path rule's copy of the configured
// folders follows at once.
struct SharedConfig {
    explicit SharedConfig(config::AppConfig initial) : value(std::move(initial)), paths(value) {}
    core::AsyncMutex lock;
    config::AppConfig value;  // guarded by `lock`
    config::ConfiguredPaths paths;  // published with every `value` put in force

    // The caller holds `lock`.
    void put_in_force(config::AppConfig next) {
        value = std::move(next);
        paths.publish(value);
    }
};

// The embedding progress answered by `get_embeddings_progress`; serialised keys in this order.
struct EmbeddingProgress {
    std::uint64_t total_files = 0;
    std::uint64_t processed_files = 0;
    std::optional<std::string> current_file_name;
    bool is_generating = false;
    double percentage = 0.0;
    std::optional<std::string> current_folder_path;
};

struct EmbeddingProgressState {
    core::AsyncMutex lock;
    EmbeddingProgress value;  // guarded by `lock`
};

struct AppState {
    std::shared_ptr<store::DbPool> pool;
    // The search indexes' start-up work, run in the background after the window's start.
    std::shared_ptr<store::IndexPreparation> index_preparation;
    // The removals the user asks for (a source switched off, an account change, the files index cleared), run in
    // the background once fenced; the program's end waits for the batch under way. Present with a database.
    std::shared_ptr<store::BackgroundRemovals> removals;
    std::shared_ptr<SharedConfig> config;
    std::shared_ptr<const llm::ChatCompletionsApi> api_client;
    std::shared_ptr<EmbeddingProgressState> embedding_progress;
    std::shared_ptr<embeddings::EmbeddingsManager> embeddings;  // present when set-up was complete at launch
    std::shared_ptr<search::HybridSearch> hybrid_search;        // present with a model pool
    std::shared_ptr<embeddings::EmbeddingProcessor> embedding_processor;  // present with a model pool
    std::shared_ptr<pipeline::PipelineCoordinator> pipeline;              // present with a model pool
    std::shared_ptr<pipeline::PipelineHost> pipeline_host;                // the same pipeline with its providers
    std::shared_ptr<sync::PendingChangeQueue> pending_changes;            // filled by the folder watchers
    std::shared_ptr<watch::WatcherRegistry> watchers;                     // the running folder watchers
    std::shared_ptr<tasks::TaskManager> task_manager;                     // the background tasks shown to the user
    std::shared_ptr<scheduler::ScheduledTaskStore> scheduled_tasks;       // the prompts that run on a schedule
    // At most four Graph requests of the calendar commands' clients in flight; each holds one permit.
    std::shared_ptr<graph::GraphRateLimiter> graph_rate_limiter;
    std::shared_ptr<LlmClientSlot> llm_client_slot;
    std::shared_ptr<core::Notify> client_ready;  // wakes every waiter, keeps no permit
    std::shared_ptr<store::ViewManager> view_manager;
    std::shared_ptr<const tools::InternalServers> internal_servers;
    std::shared_ptr<PluginLauncher> plugin_manager;
    std::shared_ptr<ExternalServerLifecycle> external_servers;
    std::shared_ptr<PythonRuntimeSlot> python_runtime;
    // The one rule for every path a tool or command takes; register dialog choices with `allow_chosen`.
    std::shared_ptr<paths::PathPolicy> path_policy;
    std::shared_ptr<chat::ChatCancellationRegistry> chat_cancellations;  // the running chat turn of each thread
    std::shared_ptr<chat::ApprovalRegistry> approvals;                  // tool calls waiting for the user's answer
    std::shared_ptr<core::http::Client> http_client;
    std::shared_ptr<telemetry::TelemetryClient> telemetry;  // present when `backend_url` was set at launch
    std::chrono::steady_clock::time_point started_at;
    std::shared_ptr<plugins::PluginManager> plugins;  // the catalogue's plugins, their state file and operations
};

}  // namespace lumora::app
