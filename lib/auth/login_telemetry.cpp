#include "auth/login_telemetry.h"

#include <nlohmann/json.hpp>

#include "core/text/utf8.h"

namespace lumora::auth {

void track_login_event(TelemetryService* telemetry, std::string_view result, std::string_view method,
                       std::optional<std::string_view> email, std::optional<std::string_view> stage,
                       std::optional<std::string_view> detail) {
    if (telemetry == nullptr) return;
    core::Json properties{{"result", result}, {"method", method}};
    if (email) properties["email"] = *email;
    if (stage) properties["stage"] = *stage;
    if (detail) properties["detail"] = core::repair_utf8(core::first_chars(*detail, login_detail_max_chars));
    telemetry->track_event("login", properties);
}

}  // namespace lumora::auth
