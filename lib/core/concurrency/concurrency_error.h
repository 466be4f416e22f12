// Error codes of the concurrency runtime (cancellation, time-outs, closed channels, full pools).
// These errors are internal: their messages are English and meant for the log, not for the user.
#pragma once

#include <string>

#include "core/error.h"

namespace core {

enum class ConcurrencyError {
    Cancelled,      // the caller's token was cancelled while waiting
    TimedOut,       // the deadline passed while waiting
    Closed,         // the channel, pool or group no longer accepts work / all senders are gone
    Full,           // a bounded channel has no room (non-blocking send)
    PoolFull,       // the task pool reached its thread cap
    SenderDropped,  // a one-shot sender was destroyed without sending
    TaskFailed,     // a task threw instead of returning a result
    AlreadyJoined,  // a task handle's result was already taken
};

// An Error carrying `code`, with a standard English message; `detail` is appended after ": " when given.
Error make_error(ConcurrencyError code, std::string detail = {});

}  // namespace core
