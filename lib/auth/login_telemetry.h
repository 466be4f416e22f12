// Sign-in telemetry: each sign-in attempt's outcome queued as the usage event "login" with its result, method
// ("interactive" or "session_restore") and, when known, the e-mail, the failed stage and the error (first 200
// characters). The telemetry service belongs to the application shell: it is reached through the narrow
// TelemetryService interface, and an absent service sends nothing.
//
// Thread-safety: `track_login_event` is safe from any thread if the service is.
#pragma once

#include <optional>
#include <string_view>

#include "core/json/json_fwd.h"

namespace lumora::auth {

// The application's usage telemetry (it adds the version, system and time stamp, and keeps a bounded queue).
class TelemetryService {
public:
    virtual ~TelemetryService() = default;
    virtual void track_event(std::string_view event, const core::Json& properties) = 0;
};

inline constexpr std::size_t login_detail_max_chars = 200;

void track_login_event(TelemetryService* telemetry, std::string_view result, std::string_view method,
                       std::optional<std::string_view> email = std::nullopt,
                       std::optional<std::string_view> stage = std::nullopt,
                       std::optional<std::string_view> detail = std::nullopt);

}  // namespace lumora::auth
