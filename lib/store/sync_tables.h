// The integration keys that the synchronisation state table `sync_metadata` accepts: the storage name of every
// integration the system synchronises.
// Thread-safety: constants.
#pragma once

#include <array>
#include <string_view>

namespace lumora::store {

inline constexpr std::array<std::string_view, 6> sync_metadata_integrations = {
    "email", "calendar", "teams", "onenote", "onedrive", "files",
};

// The CHECK clause of sync_metadata built from that list.
inline constexpr std::string_view sync_metadata_check =
    "CHECK (integration IN ('email', 'calendar', 'teams', 'onenote', 'onedrive', 'files'))";

}  // namespace lumora::store
