// The JSON forms in which two back-end records reach the front end: a background task (the payload of
// "task-status-update" and "task-notification") and the token counts of a chat run ("token_usage" of a finished
// run's object). Both are in-memory values; written out, their keys come in ascending byte order like every
// built JSON value.
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chat/run/chat_response.h"
#include "core/json/json_fwd.h"

namespace lumora::app {

enum class TaskType { RegenerateImageEmbeddings, IndexFolder, GenerateEmbeddings, DownloadFile };
enum class TaskStatus { Pending, Running, Completed, Failed, Cancelled };

// "regenerateimageembeddings", "indexfolder", "generateembeddings", "downloadfile".
std::string_view task_type_text(TaskType type);
// "pending", "running", "completed", "failed", "cancelled".
std::string_view task_status_text(TaskStatus status);

struct TaskProgress {
    std::uint64_t current = 0;
    std::uint64_t total = 0;
    float percentage = 0;
    std::optional<std::string> message;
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

// Token usage is the chat run's record; its JSON form is the chat response's.
using chat::TokenUsage;
using chat::token_usage_json;

// Every key present ("progress", "error", "completed_at" null when absent) except "display_name", left out when
// absent; a non-finite percentage is null, a finite one the float widened to double (0.1f gives
// 0.10000000149011612).
core::Json task_json(const Task& task);

}  // namespace lumora::app
