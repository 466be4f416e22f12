// MicrosoftAuthClient::fetch_user_profile: the signed-in user's profile from Microsoft Graph.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/microsoft_auth_client.h"
#include "auth/service_message.h"
#include "auth/sign_in_error.h"
#include "core/codec/base64.h"
#include "core/http/client.h"
#include "core/json/record.h"
#include "log/logger.h"

namespace lumora::auth {

namespace {

constexpr std::string_view profile_module = "auth";
constexpr std::string_view me_select =
    "id,displayName,givenName,surname,mail,userPrincipalName,jobTitle,department,officeLocation,preferredLanguage";
// A photo larger than this is not inlined into the profile the front end receives.
constexpr std::size_t max_photo_bytes = 4 * 1024 * 1024;

core::Json optional_json(const std::optional<std::string>& value) {
    return value ? core::Json(*value) : core::Json(nullptr);
}

// The part of an address after its first "@": enough to tell which domain was refused without logging who.
std::string_view email_domain(std::string_view email) {
    auto at = email.find('@');
    return at == std::string_view::npos ? std::string_view() : email.substr(at + 1);
}

}  // namespace

core::Result<MicrosoftUser> MicrosoftAuthClient::fetch_user_profile(std::string_view access_token) const {
    log::info(profile_module, "Fetching user profile from Microsoft Graph");
    core::http::Client http(services_->http_options);
    std::string base = services_->endpoints.microsoft_graph_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    // JSON reads are asked for as JSON, like every other Graph request; the photo takes any type.
    auto graph_get = [&](std::string path, bool json = true) {
        auto request = core::http::Request::get(base + path);
        request.headers.add("Authorization", "Bearer " + std::string(access_token));
        if (json) request.headers.add("Accept", "application/json");
        return http.send(request, services_->shutdown);
    };

    auto me = graph_get(fmt::format("/me?$select={}", me_select));
    if (!me) {
        log::error(profile_module, fmt::format("Failed to send Graph API request: {}", me.error().message));
        return core::fail(SignInError::ProfileFailed, fmt::format("Failed to fetch user profile: {}", me.error().message));
    }
    if (!me->is_success()) {
        std::string status = http_status_text(me->status, me->reason);
        log::error(profile_module, fmt::format("Graph API error: {} - {}", status, me->body));
        // The text says the status and the service's own message; the body itself stays in the log.
        const std::string said = error_detail(me->body);
        std::string text = said == "Unknown error" ? fmt::format("Failed to fetch user profile: {}", status)
                                                   : fmt::format("Failed to fetch user profile: {} - {}", status, said);
        const SignInError code = me->status == 401 ? SignInError::AccessRefused : SignInError::ProfileFailed;
        return core::fail(with_service_message(core::Error(code, std::move(text)), me->body));
    }
    auto graph_user = core::json::parse_record<GraphUser>(me->body);
    if (!graph_user) {
        log::error(profile_module, fmt::format("Failed to parse Graph API response: {}", graph_user.error().message()));
        return core::fail(SignInError::ProfileInvalid,
                          fmt::format("Failed to parse user profile: {}", graph_user.error().message()));
    }
    std::string email = graph_user->mail ? *graph_user->mail : graph_user->userPrincipalName;

    std::optional<std::string> picture;
    {
        auto photo = graph_get("/me/photo/$value", false);
        std::string failure;
        if (!photo) failure = photo.error().message;
        else if (!photo->is_success()) failure = "Profile photo not available";
        else if (photo->body.size() > max_photo_bytes) failure = "Profile photo too large";
        if (failure.empty()) {
            picture = "data:image/jpeg;base64," + core::base64_encode(photo->body);
            log::debug(profile_module, "Profile photo URL retrieved successfully");
        } else {
            log::debug(profile_module, fmt::format("Profile photo not available: {}", failure));
        }
    }

    std::optional<std::string> manager_name;
    if (auto manager = graph_get("/me/manager"); !manager) {
        log::debug(profile_module, fmt::format("Failed to fetch manager: {}", manager.error().message));
    } else if (!manager->is_success()) {
        log::debug(profile_module, fmt::format("Manager not available (status: {})", http_status_text(manager->status, manager->reason)));
    } else if (auto parsed = core::json::parse_record<GraphManager>(manager->body); !parsed) {
        log::debug(profile_module, fmt::format("Failed to parse manager response: {}", parsed.error().message()));
    } else {
        manager_name = parsed->displayName;
        log::debug(profile_module, fmt::format("Manager retrieved: {}", manager_name ? "Some" : "None"));
    }

    MicrosoftUser user{graph_user->id,
                       email,
                       graph_user->displayName.value_or("Usuario"),
                       graph_user->givenName,
                       graph_user->surname,
                       std::move(picture),
                       graph_user->jobTitle,
                       graph_user->department,
                       graph_user->officeLocation,
                       graph_user->preferredLanguage,
                       std::move(manager_name)};
    // Names and addresses stay out of the log (it is sent on to support): only what shapes the profile.
    log::write("INFO", profile_module, "User profile fetched successfully",
               core::Json{{"job_title", optional_json(user.job_title)},
                          {"department", optional_json(user.department)},
                          {"has_manager", user.manager_name.has_value()},
                          {"has_photo", user.picture.has_value()}});

    if (!is_allowed_email_domain(user.email)) {
        log::warn(profile_module, fmt::format("Unauthorized domain attempt: {}", email_domain(user.email)));
        return core::fail(SignInError::DomainNotAllowed,
                          fmt::format("Acceso denegado. El dominio del email '{}' no está autorizado. Lumora está "
                                      "disponible únicamente para la comunidad del Valdoria.",
                                      user.email));
    }
    auto guard = lock_session();
    session_->data.current_user = user;
    return user;
}

}  // namespace lumora::auth
