/*
 * Looks up environment variables and the current time, using the context's own function when one
 * is set and the process environment or system clock otherwise.
 */
#include "commands/command_context.h"

#include <chrono>
#include <cstdlib>

namespace lumora::commands {

std::optional<std::string> environment_variable(const CommandContext& context, std::string_view name) {
    if (context.environment) return context.environment(name);
    // getenv needs a terminated string, which a string_view does not guarantee, hence the copy. A
    // variable that is set but empty comes back as an empty string, not nullopt.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::int64_t unix_now(const CommandContext& context) {
    if (context.now_seconds) return context.now_seconds();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace lumora::commands
