/*
 * Puts a fixed message in front of a lower-level error, which is kept as the cause. The overloads
 * accept either a raw error code or an existing core::Error, and raw codes go through os_error
 * first.
 */
#include "log/error_context.h"

#include <fmt/format.h>

namespace lumora {

core::Error os_error(std::error_code code) {
    // Only these two categories carry errno numbers here. The number of another category would
    // name an unrelated system error, so just its text is kept.
    const bool from_os = code.category() == std::system_category() || code.category() == std::generic_category();
    if (!from_os) return core::Error(code.message());
    return core::os_error(code.value());
}

core::Result<void> io_result_context(std::error_code outcome, std::string_view message) {
    // A zero code means success.
    if (!outcome) return {};
    return core::fail(core::Error(std::string(message)).with_cause(os_error(outcome)));
}

core::Result<void> io_result_context(core::Result<void> outcome, std::string_view message) {
    if (outcome) return {};
    // Moving the whole error keeps its own causes below the new message.
    return core::fail(core::Error(std::string(message)).with_cause(std::move(outcome.error())));
}

core::Result<std::filesystem::path> path_result_context(std::expected<std::filesystem::path, std::error_code> outcome,
                                                        std::string_view message) {
    if (outcome) return std::move(*outcome);
    return core::fail(core::Error(std::string(message)).with_cause(os_error(outcome.error())));
}

core::Result<std::filesystem::path> path_result_context(core::Result<std::filesystem::path> outcome,
                                                        std::string_view message) {
    if (outcome) return std::move(*outcome);
    return core::fail(core::Error(std::string(message)).with_cause(std::move(outcome.error())));
}

}  // namespace lumora
