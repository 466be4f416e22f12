#include "tasks/task.h"

#include <cmath>

#include "core/json/json_value.h"

namespace lumora::tasks {

std::string_view task_type_text(TaskType type) {
    switch (type) {
        case TaskType::RegenerateImageEmbeddings: return "regenerateimageembeddings";
        case TaskType::IndexFolder: return "indexfolder";
        case TaskType::GenerateEmbeddings: return "generateembeddings";
        case TaskType::DownloadFile: return "downloadfile";
    }
    return "indexfolder";
}

std::string_view task_status_text(TaskStatus status) {
    switch (status) {
        case TaskStatus::Pending: return "pending";
        case TaskStatus::Running: return "running";
        case TaskStatus::Completed: return "completed";
        case TaskStatus::Failed: return "failed";
        case TaskStatus::Cancelled: return "cancelled";
    }
    return "pending";
}

bool is_active(TaskStatus status) { return status == TaskStatus::Pending || status == TaskStatus::Running; }

TaskProgress TaskProgress::make(std::uint64_t current, std::uint64_t total) {
    TaskProgress progress;
    progress.current = current;
    progress.total = total;
    progress.percentage =
        total == 0 ? 0.0f : static_cast<float>(current) / static_cast<float>(total) * 100.0f;
    return progress;
}

TaskProgress TaskProgress::with_message(std::string text) && {
    message = std::move(text);
    return std::move(*this);
}

namespace {

core::Json progress_json(const TaskProgress& progress) {
    core::Json out = core::Json::object();
    out["current"] = progress.current;
    out["total"] = progress.total;
    out["percentage"] = std::isfinite(progress.percentage) ? core::Json(static_cast<double>(progress.percentage))
                                                           : core::Json(nullptr);
    out["message"] = core::json_or_null(progress.message);
    return out;
}

}  // namespace

core::Json task_json(const Task& task) {
    core::Json out = core::Json::object();
    out["id"] = task.id;
    out["task_type"] = std::string(task_type_text(task.task_type));
    out["status"] = std::string(task_status_text(task.status));
    out["progress"] = task.progress ? progress_json(*task.progress) : core::Json(nullptr);
    out["error"] = core::json_or_null(task.error);
    out["started_at"] = task.started_at;
    out["completed_at"] = core::json_or_null(task.completed_at);
    out["cancellable"] = task.cancellable;
    if (task.display_name) out["display_name"] = *task.display_name;
    return out;
}

}  // namespace lumora::tasks
