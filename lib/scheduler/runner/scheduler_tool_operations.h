// The operations behind the agent's scheduler tools: create, list, change, delete, pause or resume scheduled
// prompts through the scheduled-prompt store, each answered as indented JSON text. Every failure (a store error,
// by its outermost message) is the tool-error object in that text; nothing is thrown.
//
// Thread-safety: as the store: calls may run from any thread at once.
#pragma once

#include <memory>

#include "scheduler/scheduled_task_store.h"
#include "tools/scheduler/scheduler_server.h"

namespace lumora::scheduler {

std::shared_ptr<tools::SchedulerOperations> make_scheduler_tool_operations(std::shared_ptr<ScheduledTaskStore> store);

}  // namespace lumora::scheduler
