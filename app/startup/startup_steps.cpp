/*
 * Turns the configuration held in `SharedConfig` into the first model client and tool registry,
 * and wraps the event sink in callables for other parts. `restore_model_selection` yields a client
 * that `install_active_client` can put in the shared slot, and `client_factory_options` gives the
 * options it is built with. The two steps that read the shared configuration take its lock
 * themselves. Where a client or the files view cannot be made, the reason is logged and the caller
 * gets a fallback or a plain return, not an error.
 */
#include "startup/startup_steps.h"

#include <fmt/format.h>

#include "core/json/json_value.h"
#include "llm/client_factory.h"
#include "log/folders.h"
#include "log/logger.h"
#include "startup/console.h"
#include "state/backend_tokens.h"
#include "store/view_manager.h"

namespace lumora::app {
namespace {

std::string_view flag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::shared_ptr<llm::LlmClient> restore_model_selection(std::shared_ptr<llm::LlmClient> placeholder,
                                                        SharedConfig& config,
                                                        const std::shared_ptr<auth::TokenManager>& token_manager,
                                                        const llm::ClientFactoryOptions& client_options) {
    // The guard lives until the function returns because `current` and `selection` are references
    // into `config.value`; releasing it earlier would let another thread change them while a
    // client is being built.
    auto guard = config.lock.acquire(core::CancellationToken::never());
    const config::AppConfig& current = config.value;
    const auto& selection = current.ai_models.active_selection;
    // A custom model needs neither a back end nor a sign-in, so it is settled before those checks.
    // Each failure in this branch returns the placeholder and leaves the saved selection as it
    // was.
    if (!selection.is_system) {
        const auto* entry = config::find_model_entry(current.ai_models, selection.model_entry_id);
        if (entry == nullptr) {
            log::warn(startup_log_module, fmt::format("Saved custom model '{}' not found in config. Using default.",
                                           selection.model_entry_id));
            return placeholder;
        }
        auto client = llm::create_client_from_model_entry(*entry, client_options);
        if (!client) {
            log::error(startup_log_module, fmt::format("Failed to restore custom model '{}': {}. Using default.", entry->name,
                                            client.error().message()));
            return placeholder;
        }
        log::info(startup_log_module, fmt::format("Restored custom model from saved selection: {} ({})", entry->name,
                                       entry->model_id));
        return std::move(*client);
    }
    // A system model is reached through the back end, so an empty address, a missing token manager
    // or one without an auth client keeps the placeholder. These exits, and an unknown entry,
    // write no log line; only a failed client construction does.
    if (current.backend_url.empty()) return placeholder;
    if (!token_manager || !token_manager->has_auth_client()) return placeholder;
    const auto* entry = config::find_model_entry(current.ai_models, selection.model_entry_id);
    if (entry == nullptr) return placeholder;
    auto client = llm::create_backend_routed_client(*entry, current.backend_url,
                                                    std::make_shared<AccessTokenBackendTokens>(token_manager),
                                                    client_options);
    if (!client) {
        log::warn(startup_log_module, fmt::format("Failed to create backend client for '{}': {}. Using placeholder.", entry->name,
                                       client.error().message()));
        return placeholder;
    }
    log::info(startup_log_module, fmt::format("Using backend proxy for system model: {} ({})", entry->name, entry->model_id));
    return std::move(*client);
}

llm::ClientFactoryOptions client_factory_options(const Folders& folders) {
    llm::ClientFactoryOptions options;
    // Only the path is composed here; whether the file exists is not checked. Without a
    // configuration folder `user_email_file` keeps its default.
    if (auto config_dir = folders.get_config_dir()) options.user_email_file = *config_dir / ".user_email";
    return options;
}

void install_active_client(LlmClientSlot& slot, std::shared_ptr<llm::LlmClient> client, core::Notify& client_ready) {
    // The slot is filled before anyone is woken, so a waiter that then looks in it finds the new
    // client. The replaced client's reference is dropped first as well, so if it was the last one,
    // that client is destroyed before the waiters run. A null `client` is stored too, but wakes
    // nobody.
    auto previous = slot.replace(client);
    previous.reset();
    if (client && client->is_ready()) client_ready.notify_waiters();
}

tools::EnabledFeatures enabled_features_from(const config::AppConfig& config) {
    tools::EnabledFeatures features;
    features.calendar = config.integrations.calendar_enabled;
    features.email = config.integrations.outlook_enabled;
    features.teams = config.integrations.teams_enabled;
    features.onenote = config.integrations.onenote_enabled;
    // These two groups have no setting to read, so they are on even when all four integrations are
    // off.
    features.orgnav = true;
    features.web_search = true;
    return features;
}

std::shared_ptr<const tools::InternalServers> init_internal_servers(SharedConfig& config,
                                                                    tools::InternalServerHandles handles) {
    // Declared outside the block so the values outlive the guard: the lock covers only the copy
    // and the log line, and is free again while the servers are built. The switches therefore
    // start from a snapshot of the settings at launch.
    tools::EnabledFeatures features;
    {
        auto guard = config.lock.acquire(core::CancellationToken::never());
        features = enabled_features_from(config.value);
        log::info(startup_log_module, fmt::format("MCP EnabledFeatures: calendar={}, email={}, teams={}, onenote={}, orgnav={}",
                                       flag(features.calendar), flag(features.email), flag(features.teams),
                                       flag(features.onenote), flag(features.orgnav)));
    }
    return tools::build_internal_servers(std::move(handles), std::make_shared<tools::FeatureSwitches>(features));
}

void init_visible_files_view(store::ViewManager& view, std::FILE* out, std::FILE* err) {
    log::info(startup_log_module, "Initializing VisibleIndexedFiles view...");
    // On success the result holds the file count: 12 gives "VisibleIndexedFiles view initialized
    // with 12 files" in the log and on `out`. A failure goes to the log and `err`, and the
    // function still returns normally.
    auto created = view.create_default_view();
    if (created) {
        const auto line = fmt::format("VisibleIndexedFiles view initialized with {} files", *created);
        log::info(startup_log_module, line);
        print_line(out, line);
    } else {
        const auto line = fmt::format("Failed to initialize VisibleIndexedFiles view: {}", created.error().message());
        log::error(startup_log_module, line);
        print_line(err, line);
    }
}

ToolProgressSink make_tool_progress_sink(std::shared_ptr<core::EventSink> sink) {
    // The closure shares ownership of the sink, so it stays usable after start-up has returned;
    // the sink must not be null, as it is used unchecked. The payload holds its own copy of the
    // name, since the view may not outlive the call.
    return [sink = std::move(sink)](std::string_view tool_name, std::string_view, const core::Json& data) {
        core::Json payload = core::Json::object();
        payload["tool_name"] = std::string(tool_name);
        payload["data"] = data;
        sink->emit("mcp-tool-progress", payload);
    };
}

TaskEventEmitter make_task_event_emitter(std::shared_ptr<core::EventSink> sink) {
    return [sink = std::move(sink)](std::string_view event, const core::Json& payload) -> core::Result<void> {
        sink->emit(event, payload);
        // Success is reported whatever became of the event, because nothing from `emit` is
        // examined.
        return {};
    };
}

}  // namespace lumora::app
