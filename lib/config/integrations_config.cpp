#include "config/integrations_config.h"

#include "config/config_error.h"

namespace lumora::config {

core::Result<void> IntegrationsConfig::validate() const {
    if (sharepoint_enabled && !onedrive_enabled)
        return core::fail(ConfigErrorCode::SettingRefused,
                          "SharePoint integration requires OneDrive to be enabled first");
    return {};
}

bool* IntegrationsConfig::enabled_switch(std::string_view source) {
    if (source == "onedrive") return &onedrive_enabled;
    if (source == "sharepoint") return &sharepoint_enabled;
    if (source == "teams") return &teams_enabled;
    if (source == "outlook") return &outlook_enabled;
    if (source == "onenote") return &onenote_enabled;
    if (source == "calendar") return &calendar_enabled;
    return nullptr;
}

std::optional<std::int64_t>* IntegrationsConfig::last_sync(std::string_view source) {
    if (source == "onedrive") return &onedrive_last_sync;
    if (source == "sharepoint") return &sharepoint_last_sync;
    if (source == "teams") return &teams_last_sync;
    if (source == "outlook") return &outlook_last_sync;
    if (source == "onenote") return &onenote_last_sync;
    if (source == "calendar") return &calendar_last_sync;
    return nullptr;
}

}  // namespace lumora::config

namespace lumora::config {

using core::json::field;

const core::json::Record<IntegrationsConfig>& json_record(core::json::Tag<IntegrationsConfig>) {
    using I = IntegrationsConfig;
    static const core::json::Record<I> record(
        "IntegrationsConfig",
        field("onedrive_enabled", &I::onedrive_enabled).or_default(),
        field("sharepoint_enabled", &I::sharepoint_enabled).or_default(),
        field("teams_enabled", &I::teams_enabled).or_default(),
        field("outlook_enabled", &I::outlook_enabled).or_default(),
        field("onenote_enabled", &I::onenote_enabled).or_default(),
        field("calendar_enabled", &I::calendar_enabled).or_default(),
        field("onedrive_last_sync", &I::onedrive_last_sync).skip_if_absent(),
        field("sharepoint_last_sync", &I::sharepoint_last_sync).skip_if_absent(),
        field("teams_last_sync", &I::teams_last_sync).skip_if_absent(),
        field("outlook_last_sync", &I::outlook_last_sync).skip_if_absent(),
        field("onenote_last_sync", &I::onenote_last_sync).skip_if_absent(),
        field("calendar_last_sync", &I::calendar_last_sync).skip_if_absent(),
        field("calendar_sync", &I::calendar_sync).or_default(),
        field("teams_sync", &I::teams_sync).or_default(),
        field("email_sync", &I::email_sync).or_default(),
        field("onenote_sync", &I::onenote_sync).or_default(),
        field("onedrive_sync", &I::onedrive_sync).or_default());
    return record;
}

}  // namespace lumora::config
