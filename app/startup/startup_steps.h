// The start-up steps between the database and the managed state: the saved model selection turned back into a
// model client (or the placeholder kept), that client installed in the shared slot, the internal tool servers
// built with the tool groups the integration settings enable, the files view rebuilt, and the two event callables
// handed to the tool servers and the task manager. None of them stops start-up: failures are log lines.
//
// Thread-safety: run once, one after another, on the start-up thread. The callables may be called from any
// thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "auth/token_manager.h"
#include "core/error.h"
#include "core/event_sink.h"
#include "core/json/json_fwd.h"
#include "llm/client_factory.h"
#include "state/app_state.h"
#include "tools/internal_servers.h"

namespace lumora {
class Folders;
}

namespace lumora::app {

// The log module of every start-up step.
inline constexpr std::string_view startup_log_module = "startup";

}  // namespace lumora::app
namespace lumora::store {
class ViewManager;
}

namespace lumora::app {

// The client for the saved selection: a custom model's own client, a system model's back-end-routed client when
// a back end is set and an auth client exists, else `placeholder`. Built with `client_options`, as the model
// commands build theirs (the back-end route sends the user's address from `.user_email`). Holds the configuration
// lock throughout.
std::shared_ptr<llm::LlmClient> restore_model_selection(std::shared_ptr<llm::LlmClient> placeholder,
                                                        SharedConfig& config,
                                                        const std::shared_ptr<auth::TokenManager>& token_manager,
                                                        const llm::ClientFactoryOptions& client_options);

// The options of every model client the program builds: default time-outs, and the `.user_email` marker of the
// configuration folder (none when that folder is unknown).
llm::ClientFactoryOptions client_factory_options(const Folders& folders);

// Stores `client` in the slot, then, outside the lock, wakes the waiters of `client_ready` when it is ready.
void install_active_client(LlmClientSlot& slot, std::shared_ptr<llm::LlmClient> client, core::Notify& client_ready);

// The tool groups enabled at launch: the four integration switches, organisation navigation and web always on.
tools::EnabledFeatures enabled_features_from(const config::AppConfig& config);

// Reads the switches under the configuration lock, logs "MCP EnabledFeatures: …" and builds the registry from the
// operations of the tool servers that exist.
std::shared_ptr<const tools::InternalServers> init_internal_servers(SharedConfig& config,
                                                                    tools::InternalServerHandles handles);

// Rebuilds VisibleIndexedFiles with the empty filter, logging (and printing) the outcome.
void init_visible_files_view(store::ViewManager& view, std::FILE* out, std::FILE* err);

// The progress sink of the tool servers: emits "mcp-tool-progress" {"tool_name", "data"}; the kind is unused.
using ToolProgressSink = std::function<void(std::string_view tool_name, std::string_view kind, const core::Json& data)>;
ToolProgressSink make_tool_progress_sink(std::shared_ptr<core::EventSink> sink);

// The task manager's emitter: emits the named event with the payload to every listener.
using TaskEventEmitter = std::function<core::Result<void>(std::string_view event, const core::Json& payload)>;
TaskEventEmitter make_task_event_emitter(std::shared_ptr<core::EventSink> sink);

}  // namespace lumora::app
