// The JSON forms in which two back-end records reach the front end: a background task (the payload of
// "task-status-update" and "task-notification") and the token counts of a chat run ("token_usage" of a finished
// run's object). Both are in-memory values; written out, their keys come in ascending byte order like every
// built JSON value.
// Thread-safety: plain values and pure functions.
#pragma once

#include "chat/run/chat_response.h"
#include "core/json/json_fwd.h"
#include "tasks/task.h"

namespace lumora::app {

// The task records belong to the task registry.
using tasks::Task;
using tasks::TaskProgress;
using tasks::TaskStatus;
using tasks::TaskType;
using tasks::task_json;
using tasks::task_status_text;
using tasks::task_type_text;

// Token usage is the chat run's record; its JSON form is the chat response's.
using chat::TokenUsage;
using chat::token_usage_json;

}  // namespace lumora::app
