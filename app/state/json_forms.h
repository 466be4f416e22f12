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

struct TokenUsage {
    std::uint32_t prompt_tokens = 0;
    std::uint32_t completion_tokens = 0;
    std::uint32_t total_tokens = 0;
    std::optional<std::uint32_t> reasoning_tokens;
    std::optional<std::uint32_t> cached_input_tokens;
};

// Every key present ("progress", "error", "completed_at" null when absent) except "display_name", left out when
// absent; a non-finite percentage is null, a finite one the float widened to double (0.1f gives
// 0.10000000149011612).
core::Json task_json(const Task& task);
// "prompt_tokens", "completion_tokens", "total_tokens", then "reasoning_tokens" and "cached_input_tokens" only
// when known.
core::Json token_usage_json(const TokenUsage& usage);

}  // namespace lumora::app
