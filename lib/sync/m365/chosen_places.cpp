/*
 * Matches gone places to the settings by id, takes them out of the choice in place and keeps each
 * name once.
 */
#include "sync/m365/chosen_places.h"

#include <algorithm>

namespace lumora::sync {

namespace {

void record_name(std::vector<std::string>& names, const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

}  // namespace

void drop_gone_notebooks(config::OneNoteSyncConfig& config, const std::vector<GonePlace>& gone) {
    auto& chosen = config.enabled_notebook_ids;
    for (const auto& place : gone) {
        // The search restarts from begin() for each place because the erase below invalidates
        // iterators. With a and b chosen and b and c gone, a stays, b's name is recorded and c is
        // skipped.
        const auto at = std::find(chosen.begin(), chosen.end(), place.id);
        if (at == chosen.end()) continue;
        chosen.erase(at);
        record_name(config.gone_notebooks, place.name);
    }
}

void drop_gone_folders(config::OneDriveSyncConfig& config, const std::vector<GonePlace>& gone) {
    auto& chosen = config.synced_folders;
    for (const auto& place : gone) {
        const auto at = std::find_if(chosen.begin(), chosen.end(), [&](const auto& f) { return f.id == place.id; });
        if (at == chosen.end()) continue;
        chosen.erase(at);
        record_name(config.gone_folders, place.name);
    }
}

void forget_gone_places(config::IntegrationsConfig& integrations) {
    // Names left here would make onenote_choice_gone true once reset_account_choices empties the
    // notebook choice.
    integrations.onenote_sync.gone_notebooks.clear();
    integrations.onedrive_sync.gone_folders.clear();
}

bool onenote_choice_gone(const config::OneNoteSyncConfig& config) {
    return config.enabled_notebook_ids.empty() && !config.gone_notebooks.empty();
}

}  // namespace lumora::sync
