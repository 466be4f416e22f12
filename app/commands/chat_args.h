// Argument records shared by the chat commands.
#pragma once

#include <cstdint>

#include "core/json/record.h"

namespace lumora::commands {

// {threadId}: a signed 64-bit thread id.
struct ThreadIdArgs {
    std::int64_t thread_id = 0;
};
inline const core::json::Record<ThreadIdArgs>& json_record(core::json::Tag<ThreadIdArgs>) {
    static const core::json::Record<ThreadIdArgs> record("ThreadIdArgs",
                                                        core::json::field("threadId", &ThreadIdArgs::thread_id));
    return record;
}

}  // namespace lumora::commands
