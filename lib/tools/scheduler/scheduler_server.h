// The scheduler tool server's side in the hub: the operations on scheduled prompts (declared here, built with the
// scheduler) and the route table of the five scheduler tools, whose descriptions are Spanish.
//
// Each operation returns the tool's result text and reports its failures inside it.
//
// Thread-safety: implementations must allow calls from several threads at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "core/json/json_fwd.h"
#include "tools/route_table.h"
#include "tools/scheduler/scheduler_requests.h"

namespace lumora::tools {

class SchedulerOperations {
public:
    virtual ~SchedulerOperations() = default;
    using Token = core::CancellationToken;
    virtual std::string scheduler_create(const SchedulerCreateRequest&, const Token&) = 0;
    // The scheduled prompts as JSON text with "tasks" and "count".
    virtual std::string scheduler_list(const Token&) = 0;
    virtual std::string scheduler_update(const SchedulerUpdateRequest&, const Token&) = 0;
    virtual std::string scheduler_delete(const SchedulerDeleteRequest&, const Token&) = 0;
    virtual std::string scheduler_set_enabled(const SchedulerSetEnabledRequest&, const Token&) = 0;
};

RouteTable scheduler_tool_schemas(std::shared_ptr<SchedulerOperations> operations);

// The scheduler tools that change what runs unattended (create, change, delete, switch on or off): an interactive
// run puts them to the user, a scheduled run refuses them.
const std::vector<std::string>& scheduler_write_tools();

// Whether a call of the scheduler write `name` with `arguments` must be put to the user. Pausing a prompt plants
// nothing, so it runs without a request; every other write asks.
bool scheduler_write_asks(std::string_view name, const core::Json& arguments);

}  // namespace lumora::tools
