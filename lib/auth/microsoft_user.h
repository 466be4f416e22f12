// The signed-in user's profile as the front end receives it (MicrosoftUser, eleven keys always written, null for
// an absent value), and the two Graph answers it is read from: the `/me` user resource (GraphUser, camelCase keys,
// `id` and `userPrincipalName` required) and the `/me/manager` answer (GraphManager).
//
// Thread-safety: plain values.
#pragma once

#include <optional>
#include <string>

#include "core/json/record.h"

namespace lumora::auth {

struct MicrosoftUser {
    std::string id;
    std::string email;
    std::string name;
    std::optional<std::string> given_name;
    std::optional<std::string> family_name;
    std::optional<std::string> picture;  // "data:image/jpeg;base64,…"
    std::optional<std::string> job_title;
    std::optional<std::string> department;
    std::optional<std::string> office_location;
    std::optional<std::string> preferred_language;
    std::optional<std::string> manager_name;

    bool operator==(const MicrosoftUser&) const = default;
};
const core::json::Record<MicrosoftUser>& json_record(core::json::Tag<MicrosoftUser>);

struct GraphUser {
    std::string id;
    std::optional<std::string> displayName;
    std::optional<std::string> givenName;
    std::optional<std::string> surname;
    std::optional<std::string> mail;
    std::string userPrincipalName;
    std::optional<std::string> jobTitle;
    std::optional<std::string> department;
    std::optional<std::string> officeLocation;
    std::optional<std::string> preferredLanguage;
};
const core::json::Record<GraphUser>& json_record(core::json::Tag<GraphUser>);

struct GraphManager {
    std::optional<std::string> displayName;
};
const core::json::Record<GraphManager>& json_record(core::json::Tag<GraphManager>);

}  // namespace lumora::auth
