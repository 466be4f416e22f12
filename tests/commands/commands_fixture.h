// The command table behind the host's IPC core, as the page calls it: camelCase arguments in, the envelope's value
// or error text out. Tasks answer on the pool; `call` waits for the one answer (a hang guard of seconds).
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "commands/host_dispatcher.h"
#include "config/app_config_file.h"
#include "core/concurrency/task_pool.h"
#include "host/event_hub.h"
#include "host/ipc_core.h"
#include "log/folders.h"

#include <filesystem>
#include <fstream>
#include "test_host/recording_platform.h"

namespace commands_test {

using lumora::host::IpcReply;

class CommandsFixture : public ::testing::Test {
protected:
    static constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
    static constexpr const char* kOrigin = "lumora://app";

    CommandsFixture() {
        context.environment = [this](std::string_view name) -> std::optional<std::string> {
            auto it = environment.find(std::string(name));
            if (it == environment.end()) return std::nullopt;
            return it->second;
        };
        context.now_seconds = [] { return std::int64_t{1'700'000'000}; };
        lumora::commands::register_all_commands(table);
    }

    // The reply to one invocation, or nothing when the host dropped it.
    IpcReply call(const std::string& name, const core::Json& args = core::Json::object()) {
        auto promise = std::make_shared<std::promise<IpcReply>>();
        auto answer = promise->get_future();
        lumora::host::IpcRequest request{name, args.dump(), kKey, "main", kOrigin};
        const bool admitted = core.invoke(request, [promise](IpcReply reply) { promise->set_value(std::move(reply)); });
        EXPECT_TRUE(admitted);
        // Only a hang guard: a busy machine may take many seconds over a large answer.
        if (answer.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            ADD_FAILURE() << name << " never answered";
            return IpcReply::failure("no answer");
        }
        return answer.get();
    }
    core::Json value(const std::string& name, const core::Json& args = core::Json::object()) {
        IpcReply reply = call(name, args);
        EXPECT_TRUE(reply.ok) << name << ": " << reply.error;
        return core::Json::parse(reply.value);
    }
    std::string error(const std::string& name, const core::Json& args = core::Json::object()) {
        IpcReply reply = call(name, args);
        EXPECT_FALSE(reply.ok) << name << " answered " << reply.value;
        return reply.error;
    }
    // The embedding model's five files in the data folder's cache, so the indexing commands take the model as
    // installed (tests that index run a test embedder of their own; the contents do not matter).
    void install_model_files() {
        const auto cache = folders.app_data_dir().value() / "fastembed_cache";
        for (const char* name : {"config.json", "tokenizer_config.json", "special_tokens_map.json", "tokenizer.json",
                                 "onnx/model.onnx"}) {
            std::filesystem::create_directories((cache / name).parent_path());
            std::ofstream(cache / name) << "x";
        }
    }
    // config.json as stored.
    lumora::config::AppConfig stored_config() {
        auto loaded = lumora::config::load_app_config(folders);
        EXPECT_TRUE(loaded) << loaded.error().message();
        return loaded ? *loaded : lumora::config::AppConfig{};
    }

    std::map<std::string, std::string> environment;
    lumora::Folders folders = lumora::Folders::from_environment();
    core::AsyncMutex config_lock;
    lumora::config::AppConfig config = lumora::config::AppConfig::defaults();
    lumora::app::LlmClientSlot model;
    core::Notify client_ready;
    core::TaskPool pool{32};
    lumora::commands::CommandContext context{folders, config_lock, config, model, client_ready};
    lumora::commands::CommandTable table{context, pool};
    lumora::commands::HostDispatcher dispatcher{table};
    lumora::host::EventHub events;
    lumora::test_host::RecordingPlatform platform;
    lumora::host::IpcCore core{{kKey, kOrigin}, events, dispatcher, platform};
};

}  // namespace commands_test
