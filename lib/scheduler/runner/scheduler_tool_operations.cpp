/*
 * Answers the agent's scheduler tool calls by passing each one to a shared ScheduledTaskStore and
 * turning the result into JSON text. Creating and updating return the task through `summary`,
 * listing wraps such summaries with a count, and deleting or switching a task returns a short
 * acknowledgement built from the request. A store failure becomes the text of a tool error, so the
 * caller gets a string either way. The adapter holds no state but the store pointer; scheduling
 * rules such as computing the next run stay in the store.
 */
#include "scheduler/runner/scheduler_tool_operations.h"

#include "core/json/json_value.h"
#include "core/json/writer.h"
#include "scheduler/next_run.h"
#include "tools/tool_error.h"

namespace lumora::scheduler {

namespace {

using core::json::Style;

// The task as the agent sees it: without its thread, generation settings and creation time.
core::Json summary(const ScheduledTask& task) {
    // Empty name, last_run and last_status are written as null instead of being left out, so the
    // keys are the same for every task.
    core::Json out = core::Json::object();
    out["id"] = task.id;
    out["name"] = core::json_or_null(task.name);
    out["enabled"] = task.enabled;
    out["schedule_expr"] = task.schedule_expr;
    out["schedule_tz"] = task.schedule_tz;
    out["prompt"] = task.prompt;
    out["next_run"] = task.next_run;
    out["last_run"] = core::json_or_null(task.last_run);
    out["last_status"] = core::json_or_null(task.last_status);
    out["consecutive_errors"] = task.consecutive_errors;
    return out;
}

std::string text(const core::Json& value) { return core::json::write_record(value, Style::Pretty); }

class StoreOperations final : public tools::SchedulerOperations {
public:
    explicit StoreOperations(std::shared_ptr<ScheduledTaskStore> store) : store_(std::move(store)) {}

    std::string scheduler_create(const tools::SchedulerCreateRequest& request, const Token&) override {
        // The store needs a definite zone, so a request without one gets the default here. The new
        // task starts with no thread and no generation settings.
        const std::string zone = request.schedule_tz ? *request.schedule_tz : std::string(kDefaultScheduleZone);
        auto created =
            store_->create_scheduled_task(request.name, request.cron_expr, zone, request.prompt, std::nullopt, nullptr);
        if (!created) return tools::tool_error_json(created.error().message());
        return text(summary(*created));
    }

    std::string scheduler_list(const Token&) override {
        auto listed = store_->list_scheduled_tasks();
        if (!listed) return tools::tool_error_json(listed.error().message());
        core::Json tasks = core::Json::array();
        for (const auto& task : *listed) tasks.push_back(summary(task));
        core::Json out = core::Json::object();
        // With no tasks the answer is count 0 and an empty array, not an error.
        out["count"] = listed->size();
        out["tasks"] = std::move(tasks);
        return text(out);
    }

    std::string scheduler_update(const tools::SchedulerUpdateRequest& request, const Token&) override {
        // The request's zone is not passed on: a changed expression is computed in the zone the
        // task already has.
        auto updated = store_->update_scheduled_task(request.id, request.name, request.cron_expr, request.prompt);
        if (!updated) return tools::tool_error_json(updated.error().message());
        return text(summary(*updated));
    }

    std::string scheduler_delete(const tools::SchedulerDeleteRequest& request, const Token&) override {
        if (auto deleted = store_->delete_scheduled_task(request.id); !deleted)
            return tools::tool_error_json(deleted.error().message());
        core::Json out = core::Json::object();
        out["deleted"] = true;
        out["id"] = request.id;
        return text(out);
    }

    std::string scheduler_set_enabled(const tools::SchedulerSetEnabledRequest& request, const Token&) override {
        if (auto set = store_->set_scheduled_task_enabled(request.id, request.enabled); !set)
            return tools::tool_error_json(set.error().message());
        // Echoes the request without reading the row back, so the next_run recomputed on enabling
        // does not appear in the answer.
        core::Json out = core::Json::object();
        out["enabled"] = request.enabled;
        out["id"] = request.id;
        return text(out);
    }

private:
    std::shared_ptr<ScheduledTaskStore> store_;
};

}  // namespace

std::shared_ptr<tools::SchedulerOperations> make_scheduler_tool_operations(std::shared_ptr<ScheduledTaskStore> store) {
    return std::make_shared<StoreOperations>(std::move(store));
}

}  // namespace lumora::scheduler
