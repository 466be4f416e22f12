#include "setup/install_progress.h"

#include <nlohmann/json.hpp>

namespace lumora::setup::detail {

void emit_install_progress(core::EventSink& events, std::string_view model, unsigned progress,
                           std::optional<std::string_view> message) {
    core::Json payload = core::Json::object();
    payload["model"] = model;
    payload["progress"] = progress;
    if (message) payload["message"] = *message;
    events.emit(model_install_progress_event, payload);
}

}  // namespace lumora::setup::detail
