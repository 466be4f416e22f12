// The update manifest a release publishes ("latest.json"): the newest version, its release notes and, per
// platform, where its package is and the package's minisign signature.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "updates/version_order.h"

namespace lumora::updates {

// The manifest key of the platform this program was built for ("linux-x86_64", "linux-aarch64").
std::string_view this_platform_key();

struct UpdateManifest {
    std::string version_text;  // as published
    Version version;
    std::optional<std::string> notes;
    // The package of the requested platform; empty when the manifest has none for it.
    std::string url;
    std::string signature;
    bool per_platform = false;  // the packages came in a `platforms` object
    bool platform_listed = false;  // ... which names the requested platform
};

// Reads a manifest: `version` (or `name`), optional `notes` and `pub_date`, and either `platforms` (an object from
// platform key to {url, signature}) or `url` and `signature` at the top level. Other keys are ignored. A missing
// package entry for `platform` is not an error here (an older version needs none); see `require_package`.
// Error: "Could not fetch a valid release JSON from the remote".
core::Result<UpdateManifest> parse_update_manifest(std::string_view text, std::string_view platform);

// Success when the manifest names the package of `platform`, else the updater's error text for what is missing.
core::Result<void> require_package(const UpdateManifest& manifest, std::string_view platform);

}  // namespace lumora::updates
