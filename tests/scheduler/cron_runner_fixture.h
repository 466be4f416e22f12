// Fixture of the scheduled-run tests: a real database in a temporary folder, the scheduled-prompt store on a fake
// clock, a scripted model peer on the loopback interface (one answer per request, the last one repeating), the
// scheduler tools in the tool hub, and the run services wired as the program wires them.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/concurrency/task_pool.h"
#include "core/text/time_format.h"
#include "llm/client_factory.h"
#include "scheduler/runner/cron_runner.h"
#include "scheduler/runner/scheduler_tool_operations.h"
#include "store/db_pool.h"
#include "store/schema.h"
#include "support/fake_clock.h"
#include "support/model_peer_clients.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"
#include "tools/internal_servers.h"

namespace cron_test {

using namespace lumora::scheduler;
using testing_support::ScriptedResponse;

// Answers each POST with the next scripted answer; once they are used up, the last one again.
class ScriptedPeer {
public:
    // The handler captures this and takes the same lock as push, so a test can queue answers while
    // a run is sending requests.
    ScriptedPeer() {
        peer_.server().route("POST", "*", [this](const testing_support::RecordedRequest&) {
            std::lock_guard lock(mutex_);
            // With A and B queued, four requests get A, B, B, B. A later push of C is served next,
            // because the queue is looked at before the repeat.
            if (!answers_.empty()) {
                last_ = answers_.front();
                answers_.pop_front();
            }
            // last_ is empty only until the first answer is served, so a request that comes before
            // any push gets a bare 500.
            return last_ ? *last_ : ScriptedResponse::status_only(500);
        });
    }
    // Scripts a whole streamed answer that ends the run. The usage (11 + 4 = 15) is compared word
    // for word with the stored token_usage in the metadata test, so both change together.
    void push_text(const std::string& text) {
        using namespace testing_support;
        push(ScriptedResponse::sse(
            {chat_text_block(text),
             chat_finish_block("stop", R"({"prompt_tokens":11,"completion_tokens":4,"total_tokens":15})"),
             chat_done_block()}));
    }
    // Finishes with "tool_calls", so the run comes back with a second request carrying the tool's
    // result. Push a closing answer after it, or the repeat rule hands out the same call again.
    void push_tool_call(const std::string& id, const std::string& name, const std::string& arguments) {
        using namespace testing_support;
        push(ScriptedResponse::sse({chat_tool_call_block(0, id, name, arguments), chat_finish_block("tool_calls"),
                                    chat_done_block()}));
    }
    void push(ScriptedResponse response) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(response));
    }
    std::shared_ptr<lumora::llm::LlmClient> client() const { return testing_support::chat_completions_client(peer_); }
    // Bodies of the whole test so far, never reset: a test with several runs looks at the last one
    // or subtracts the count it started with.
    std::vector<nlohmann::json> request_bodies() const {
        std::vector<nlohmann::json> out;
        for (const auto& r : peer_.requests()) out.push_back(nlohmann::json::parse(r.body));
        return out;
    }

private:
    std::mutex mutex_;
    std::deque<ScriptedResponse> answers_;
    std::optional<ScriptedResponse> last_;
    testing_support::ModelPeer peer_;  // last: stopped first, while the answers above still exist
};

class CronFixture : public ::testing::Test {
protected:
    CronFixture() {
        lumora::store::DbPoolOptions options;
        options.database_file = dir_ / "lumora.db";
        auto opened = lumora::store::DbPool::open(options);
        EXPECT_TRUE(opened) << opened.error().message();
        pool_ = *opened;
        EXPECT_TRUE(lumora::store::initialize_schema(*pool_));
        store_ = std::make_shared<ScheduledTaskStore>(pool_, clock_);

        lumora::tools::InternalServerHandles handles;
        // The tools get the same store as the runner, so a write made by a scheduled run would
        // show up in reload and count.
        handles.scheduler = make_scheduler_tool_operations(store_);
        services_.tool_hub = lumora::tools::build_internal_servers(
            std::move(handles), std::make_shared<lumora::tools::FeatureSwitches>(lumora::tools::EnabledFeatures{}));
        services_.pool = pool_;
        services_.store = store_;
        services_.events = &events_;
        services_.clock = &clock_;
        // The client is looked up at each call instead of being fixed here, which lets use_client
        // swap it while a run is waiting for a model.
        services_.model.active_client = [this] {
            std::lock_guard lock(client_mutex_);
            return client_;
        };
        services_.model.client_ready = client_ready_;
        services_.model.executor = &pool_threads_;
        services_.model.clock = &clock_;
        services_.run.retry.initial_delay = std::chrono::milliseconds(1);
        services_.run.retry.max_delay = std::chrono::milliseconds(5);
        services_.run.retry.jitter = false;
        use_client(model_.client());
    }

    // Swaps the client without signalling client_ready_; a caller that wants a waiting run to
    // notice at once must notify it afterwards.
    void use_client(std::shared_ptr<lumora::llm::LlmClient> client) {
        std::lock_guard lock(client_mutex_);
        client_ = std::move(client);
    }

    // The first due time follows the fake clock: "* * * * *" created at 12:00:10 is due at
    // 12:01:00. A nullopt name makes an untitled task.
    ScheduledTask create(const std::string& expr, std::optional<std::string> name = std::string("Resumen diario")) {
        auto created = store_->create_scheduled_task(std::move(name), expr, "UTC", "Resume mi correo", std::nullopt,
                                                     nullptr);
        EXPECT_TRUE(created) << created.error().message();
        return created ? *created : ScheduledTask{};
    }
    // Reads the row again, since the task returned by create is a snapshot that later runs do not
    // update.
    ScheduledTask reload(const std::string& id) {
        auto listed = store_->list_scheduled_tasks();
        EXPECT_TRUE(listed);
        for (auto& task : *listed)
            if (task.id == id) return task;
        ADD_FAILURE() << "no task " << id;
        return {};
    }
    // A failed statement ends only this helper, not the test that called it.
    void sql(std::string_view statement) {
        auto connection = pool_->acquire();
        auto done = (*connection)->execute(statement);
        ASSERT_TRUE(done) << done.error().message();
    }
    std::int64_t count(std::string_view query) {
        auto connection = pool_->acquire();
        return *(*connection)->fetch_int(query);
    }

    // Declared first and so destroyed last, after the pool that has its database file in this
    // folder.
    testing_support::TempDir dir_{"lumora-cron-runner"};
    // Friday 2025-01-03 12:00:10 UTC.
    testing_support::FakeClock clock_{*core::parse_rfc3339("2025-01-03T12:00:10Z")};
    std::shared_ptr<lumora::store::DbPool> pool_;
    std::shared_ptr<ScheduledTaskStore> store_;
    testing_support::RecordingEventSink events_;
    ScriptedPeer model_;
    std::mutex client_mutex_;
    std::shared_ptr<lumora::llm::LlmClient> client_;
    std::shared_ptr<core::Notify> client_ready_ = std::make_shared<core::Notify>();
    core::TaskPool pool_threads_{16};
    // Holds plain pointers to events_, clock_ and pool_threads_, so it stays below them and is
    // destroyed before them. Tests adjust its fields before building a CronRunner from it.
    ScheduledRunServices services_;
};

}  // namespace cron_test
