// A background task as the front end sees it (a full synchronisation, a model download), and its JSON form: the
// payload of "task-status-update" and "task-notification" and the answer of the task commands.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_fwd.h"

namespace lumora::tasks {

enum class TaskType { RegenerateImageEmbeddings, IndexFolder, GenerateEmbeddings, DownloadFile };
enum class TaskStatus { Pending, Running, Completed, Failed, Cancelled };

// "regenerateimageembeddings", "indexfolder", "generateembeddings", "downloadfile".
std::string_view task_type_text(TaskType type);
// "pending", "running", "completed", "failed", "cancelled".
std::string_view task_status_text(TaskStatus status);

// Pending and running count as active; the other three are finished.
bool is_active(TaskStatus status);

struct TaskProgress {
    std::uint64_t current = 0;
    std::uint64_t total = 0;
    float percentage = 0;
    std::optional<std::string> message;

    // `current` / `total` × 100 in single precision; 0 when `total` is 0. No message.
    static TaskProgress make(std::uint64_t current, std::uint64_t total);
    // The same progress with `text` as its message.
    TaskProgress with_message(std::string text) &&;
};

struct Task {
    std::string id;
    TaskType task_type = TaskType::IndexFolder;
    TaskStatus status = TaskStatus::Pending;
    std::optional<TaskProgress> progress;
    std::optional<std::string> error;
    std::int64_t started_at = 0;  // Unix seconds
    std::optional<std::int64_t> completed_at;
    bool cancellable = false;
    std::optional<std::string> display_name;
};

// Every key present ("progress", "error", "completed_at" null when absent) except "display_name", left out when
// absent; a non-finite percentage is null, a finite one the float widened to double (0.1f gives
// 0.10000000149011612).
core::Json task_json(const Task& task);

}  // namespace lumora::tasks
