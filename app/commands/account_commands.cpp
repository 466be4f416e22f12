// The synchronous account, set-up and sign-in-domain commands: who the user is, which OneDrive folders exist in
// the profile folder, whether first-run set-up is done, whether an address belongs to the organisations, and the
// domains to show.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "auth/tenant_config.h"
#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "config/sign_in_build_settings.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "log/logger.h"

namespace lumora::commands {

namespace {

// What get_user_info answers. An empty optional means that the value is not known, as opposed to
// an empty text.
struct UserInfo {
    std::string username;
    std::optional<std::string> full_name;
    std::string home_dir;
    std::optional<std::string> email;  // always null
};
// Maps the JSON field names to the members. The record is a function-local static, built on first
// use, so the returned reference stays valid; the other json_record functions here work the same
// way.
const core::json::Record<UserInfo>& json_record(core::json::Tag<UserInfo>) {
    using core::json::field;
    static const core::json::Record<UserInfo> record("UserInfo", field("username", &UserInfo::username),
                                                     field("full_name", &UserInfo::full_name),
                                                     field("home_dir", &UserInfo::home_dir),
                                                     field("email", &UserInfo::email));
    return record;
}

// One entry of the folder list. `account_name` is set only for business folders; the personal one
// leaves it empty.
struct OneDriveFolder {
    std::string path;
    std::string name;
    bool is_business = false;
    std::optional<std::string> account_name;
};
const core::json::Record<OneDriveFolder>& json_record(core::json::Tag<OneDriveFolder>) {
    using core::json::field;
    static const core::json::Record<OneDriveFolder> record(
        "OneDriveFolder", field("path", &OneDriveFolder::path), field("name", &OneDriveFolder::name),
        field("is_business", &OneDriveFolder::is_business), field("account_name", &OneDriveFolder::account_name));
    return record;
}

struct ValidateEmailDomainArgs {
    std::string email;
};
const core::json::Record<ValidateEmailDomainArgs>& json_record(core::json::Tag<ValidateEmailDomainArgs>) {
    static const core::json::Record<ValidateEmailDomainArgs> record(
        "ValidateEmailDomainArgs", core::json::field("email", &ValidateEmailDomainArgs::email));
    return record;
}

// The blanks and the hyphen are part of the match, so the plain "OneDrive" folder does not count
// as a business folder.
constexpr std::string_view business_prefix = "OneDrive - ";

// The account's full name as the system records it: the first comma-separated field of its GECOS entry.
std::optional<std::string> gecos_full_name() {
    // sysconf may answer -1 when the system sets no limit, in which case 16384 bytes are used. The
    // strings of `entry` lie in this buffer, so it must live until the name has been copied out.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 also when the user has no entry and then leaves `found` null, so both
    // have to be tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_gecos == nullptr)
        return std::nullopt;
    std::string_view gecos(found->pw_gecos);
    // "Jane Doe,Room 4,," gives "Jane Doe". Without a comma, find returns npos and substr takes
    // the whole text.
    std::string name(core::trim(gecos.substr(0, gecos.find(','))));
    if (name.empty()) return std::nullopt;
    return core::repair_utf8(name);
}

// Goes on searching where the last match was cut out, so a match formed with text before that
// point stays: removing "ab" from "aabb" leaves "ab". `word` must not be empty, or the loop would
// find it for ever.
std::string remove_all(std::string text, std::string_view word) {
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at)) text.erase(at, word.size());
    return text;
}

// Any error, such as a missing path or a denied access, counts as "not a folder" instead of
// throwing.
bool is_folder(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);  // follows links
}

CommandResult get_user_info(CommandContext& context, const core::Json&) {
    UserInfo info;
    // Each value falls back step by step, so the command answers even in an empty environment:
    // user name "Usuario" and an empty home folder.
    info.username = environment_variable(context, "USER")
                        .or_else([&] { return environment_variable(context, "USERNAME"); })
                        .value_or("Usuario");
    info.home_dir = environment_variable(context, "HOME")
                        .or_else([&] { return environment_variable(context, "USERPROFILE"); })
                        .value_or("");
    // A lookup function set in the context takes the place of the system's account entry.
    info.full_name = context.full_user_name ? context.full_user_name() : gecos_full_name();
    return to_json(info);
}

CommandResult detect_onedrive_folders(CommandContext& context, const core::Json&) {
    // The profile folder of this platform is the home folder.
    auto profile = environment_variable(context, "USERPROFILE").or_else([&] {
        return environment_variable(context, "HOME");
    });
    if (!profile) return std::unexpected(std::string("environment variable not found"));
    const std::filesystem::path root(*profile);
    std::vector<OneDriveFolder> found;
    std::vector<std::string> listed;
    // Keeps the first entry for a path. Two different names can become the same text once their
    // invalid UTF-8 is repaired, and the page then gets one of them.
    auto add = [&](OneDriveFolder folder) {
        if (std::find(listed.begin(), listed.end(), folder.path) != listed.end()) return;
        listed.push_back(folder.path);
        found.push_back(std::move(folder));
    };
    if (const auto personal = root / "OneDrive"; is_folder(personal))
        add({core::repair_utf8(personal.string()), "OneDrive Personal", false, std::nullopt});
    std::error_code ec;
    // The error code forms of construction and increment keep an unreadable folder from throwing.
    // The loop ends at the first error, and what was found until then is still returned; the order
    // is that of the directory, not sorted.
    for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = core::repair_utf8(it->path().filename().string());
        if (!name.starts_with(business_prefix) || !is_folder(it->path())) continue;
        // "OneDrive - Sales" keeps its full name as `name` and gets "Sales" as the account name.
        add({core::repair_utf8(it->path().string()), name, true, remove_all(name, business_prefix)});
    }
    core::Json out = core::Json::array();
    for (const auto& folder : found) out.push_back(to_json(folder));
    return out;
}

CommandResult check_setup_complete(CommandContext& context, const core::Json&) {
    return core::Json(context.folders.is_setup_complete());
}

CommandResult validate_email_domain(CommandContext&, const ValidateEmailDomainArgs& args) {
    // The address itself stays out of the log (it identifies the user); its domain is enough to follow a check.
    const auto at = args.email.find('@');
    const std::string_view domain = at == std::string::npos ? std::string_view() : std::string_view(args.email).substr(at + 1);
    log::debug("auth_commands", fmt::format("Validating email domain: {}", domain));
    const bool allowed = auth::is_allowed_email_domain(args.email);
    log::debug("auth_commands", fmt::format("Domain validation result: {}", allowed));
    return core::Json(allowed);
}

// Every allowed domain of both organisations in table order, except those that are subdomains of another allowed
// domain (the domain check accepts them anyway).
std::vector<std::string> display_domains() {
    std::vector<std::string_view> all;
    for (auto d : config::build::default_sign_in_domains) all.push_back(d);
    for (auto d : config::build::secondary_sign_in_domains) all.push_back(d);
    std::vector<std::string> out;
    for (auto domain : all) {
        // The length test leaves out the domain itself, and the dot test demands a real label
        // boundary. Against "example.org" (11 characters), "mail.example.org" (16) has its dot at
        // index 4 and is dropped, while "myexample.org" (13) already fails 13 > 12 or more.
        const bool subdomain = std::any_of(all.begin(), all.end(), [&](std::string_view other) {
            return domain.size() > other.size() + 1 && domain.ends_with(other) &&
                   domain[domain.size() - other.size() - 1] == '.';
        });
        if (!subdomain) out.push_back(fmt::format("@{}", domain));
    }
    return out;
}

CommandResult get_allowed_domains(CommandContext&, const core::Json&) {
    // Worked out once, on the first call; the lists are build settings and cannot change while the
    // program runs.
    static const std::vector<std::string> domains = display_domains();
    return core::Json(domains);
}

}  // namespace

void register_account_commands(CommandTable& table) {
    table.add("detect_onedrive_folders", RunMode::Synchronous, detect_onedrive_folders);
    table.add("get_user_info", RunMode::Synchronous, get_user_info);
    table.add("check_setup_complete", RunMode::Synchronous, check_setup_complete);
}

// The validating command goes through add_with_args because its handler takes a typed struct
// instead of raw JSON. Such a struct needs its own json_record function.
void register_domain_commands(CommandTable& table) {
    table.add_with_args<ValidateEmailDomainArgs>("validate_email_domain", RunMode::Synchronous, validate_email_domain);
    table.add("get_allowed_domains", RunMode::Synchronous, get_allowed_domains);
}

}  // namespace lumora::commands
