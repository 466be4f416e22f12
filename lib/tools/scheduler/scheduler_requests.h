// The argument types of the scheduler tools (scheduled prompts).
//
// Thread-safety: plain values; the descriptors are immutable function-local statics.
#pragma once

#include <optional>
#include <string>

#include "tools/request_record.h"

namespace lumora::tools {

struct SchedulerCreateRequest {
    std::string cron_expr;
    std::string prompt;
    std::optional<std::string> name;
    std::optional<std::string> schedule_tz;
};

struct SchedulerUpdateRequest {
    std::string id;
    std::string cron_expr;
    std::string prompt;
    std::optional<std::string> name;
};

struct SchedulerDeleteRequest {
    std::string id;
};

struct SchedulerSetEnabledRequest {
    std::string id;
    bool enabled = false;
};

LUMORA_TOOLS_RECORD(SchedulerCreateRequest)
LUMORA_TOOLS_RECORD(SchedulerUpdateRequest)
LUMORA_TOOLS_RECORD(SchedulerDeleteRequest)
LUMORA_TOOLS_RECORD(SchedulerSetEnabledRequest)

}  // namespace lumora::tools
