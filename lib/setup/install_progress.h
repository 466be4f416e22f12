// The "model-install-progress" window event of the first-run install commands. Internal to the set-up commands.
#pragma once

#include <optional>
#include <string_view>

#include "core/event_sink.h"

namespace lumora::setup::detail {

inline constexpr std::string_view model_install_progress_event = "model-install-progress";

// Payload {"model": ..., "progress": ..., "message": ...}; `message` only when given.
void emit_install_progress(core::EventSink& events, std::string_view model, unsigned progress,
                           std::optional<std::string_view> message = std::nullopt);

}  // namespace lumora::setup::detail
