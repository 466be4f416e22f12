/*
 * Ties the members of the profile and Graph structs to their JSON keys, one record per struct. The
 * JSON layer reaches a record through the overload chosen by the Tag argument, which carries a
 * type and no data. Each record is a function-local static: the first call builds it, the language
 * makes that safe when threads race, and later calls return the same object by reference.
 */
#include "auth/microsoft_user.h"

namespace lumora::auth {

using core::json::field;

// These key strings are the contract with the front end, so renaming a C++ member must leave its
// string unchanged.
const core::json::Record<MicrosoftUser>& json_record(core::json::Tag<MicrosoftUser>) {
    static const core::json::Record<MicrosoftUser> record(
        "MicrosoftUser", field("id", &MicrosoftUser::id), field("email", &MicrosoftUser::email),
        field("name", &MicrosoftUser::name), field("given_name", &MicrosoftUser::given_name),
        field("family_name", &MicrosoftUser::family_name), field("picture", &MicrosoftUser::picture),
        field("job_title", &MicrosoftUser::job_title), field("department", &MicrosoftUser::department),
        field("office_location", &MicrosoftUser::office_location),
        field("preferred_language", &MicrosoftUser::preferred_language),
        field("manager_name", &MicrosoftUser::manager_name));
    return record;
}

// Here the keys follow Graph's own spelling; a key that differs in case would not match the
// answer's field.
const core::json::Record<GraphUser>& json_record(core::json::Tag<GraphUser>) {
    static const core::json::Record<GraphUser> record(
        "GraphUser", field("id", &GraphUser::id), field("displayName", &GraphUser::displayName),
        field("givenName", &GraphUser::givenName), field("surname", &GraphUser::surname),
        field("mail", &GraphUser::mail), field("userPrincipalName", &GraphUser::userPrincipalName),
        field("jobTitle", &GraphUser::jobTitle), field("department", &GraphUser::department),
        field("officeLocation", &GraphUser::officeLocation),
        field("preferredLanguage", &GraphUser::preferredLanguage));
    return record;
}

const core::json::Record<GraphManager>& json_record(core::json::Tag<GraphManager>) {
    static const core::json::Record<GraphManager> record("GraphManager",
                                                         field("displayName", &GraphManager::displayName));
    return record;
}

}  // namespace lumora::auth
