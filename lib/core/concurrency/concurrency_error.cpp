/*
 * Builds the runtime's Error values from a code, its fixed English text and an optional detail.
 */
#include "core/concurrency/concurrency_error.h"

namespace core {

namespace {
const char* default_message(ConcurrencyError code) {
    switch (code) {
        case ConcurrencyError::Cancelled: return "operation cancelled";
        case ConcurrencyError::TimedOut: return "operation timed out";
        case ConcurrencyError::Closed: return "closed";
        case ConcurrencyError::Full: return "channel full";
        case ConcurrencyError::PoolFull: return "task pool is at its thread cap";
        case ConcurrencyError::SenderDropped: return "sender dropped";
        case ConcurrencyError::TaskFailed: return "task failed";
        case ConcurrencyError::AlreadyJoined: return "task already joined";
    }
    // Reached only by a value outside the enumerators; with no default case above, compilers can
    // warn about an enumerator that lacks a text.
    return "concurrency error";
}
}  // namespace

Error make_error(ConcurrencyError code, std::string detail) {
    std::string message = default_message(code);
    // TaskFailed with detail "x" gives "task failed: x"; an empty detail leaves out the separator.
    if (!detail.empty()) {
        message += ": ";
        message += detail;
    }
    return Error(code, std::move(message));
}

}  // namespace core
