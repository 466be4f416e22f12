// Reading and changing the shared configuration the way every settings command does: under the configuration
// lock, and for a change, on a copy that is saved to config.json and put in force only when the save succeeded,
// so memory and file never disagree (a failed save leaves both as they were and the caller reports the failure).
//
// Thread-safety: the helpers take `config_lock` (FIFO async mutex) for the whole read, or for the whole change
// and save; never call them while holding it.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "commands/command_context.h"
#include "config/app_config_file.h"
#include "core/concurrency/cancellation_token.h"

namespace lumora::commands {

// Puts `next` in force and publishes its folders to the path rule; the caller holds `config_lock` and has saved
// `next`. Every command that changes the configuration goes through here.
inline void put_config_in_force(CommandContext& context, config::AppConfig next) {
    context.config = std::move(next);
    if (context.configured_paths != nullptr) context.configured_paths->publish(context.config);
}

// f(const AppConfig&) under the lock; its result is returned after the lock is released.
template <class F>
auto read_config(CommandContext& context, F&& f) -> std::invoke_result_t<F, const config::AppConfig&> {
    auto guard = context.config_lock.acquire(core::CancellationToken::never());
    (void)guard;
    return f(static_cast<const config::AppConfig&>(context.config));
}

// Calls `mutate(AppConfig& copy)`, which answers core::Result<T>; its error text is answered unchanged. Then the
// copy is saved: a save failure answers `save_failure` with the save error's text in its placeholder (e.g.
// "Failed to save config: {}"). On success the copy is put in force and mutate's value answered.
template <class F>
auto change_config(CommandContext& context, F&& mutate, std::string_view save_failure)
    -> std::expected<typename std::invoke_result_t<F, config::AppConfig&>::value_type, std::string> {
    using Value = typename std::invoke_result_t<F, config::AppConfig&>::value_type;
    auto guard = context.config_lock.acquire(core::CancellationToken::never());
    (void)guard;
    config::AppConfig copy = context.config;
    auto changed = mutate(copy);
    if (!changed) return std::unexpected(changed.error().message());
    auto saved = config::save_app_config(context.folders, copy);
    if (!saved) return std::unexpected(fmt::format(fmt::runtime(save_failure), saved.error().message()));
    put_config_in_force(context, std::move(copy));
    if constexpr (std::is_void_v<Value>) {
        return {};
    } else {
        return std::move(*changed);
    }
}

}  // namespace lumora::commands
