/*
 * Turns the JSON text of a release manifest into an UpdateManifest and separately decides whether
 * it names something to download. Parsing fails for text that is not a JSON object, has no usable
 * version, or holds a `platforms` value that is not an object, while missing package fields become
 * empty strings. The updater compares versions before it calls require_package, so a release
 * without a package for this platform is no error when nothing newer is published.
 */
#include "updates/update_manifest.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/build_settings.h"
#include "core/json/json_fwd.h"

namespace lumora::updates {

std::string_view this_platform_key() { return config::build::platform_key; }

namespace {

constexpr std::string_view kInvalid = "Could not fetch a valid release JSON from the remote";

// A value of another type counts as absent: a numeric `version` falls through to `name`, and a
// null `notes` leaves the notes unset.
std::optional<std::string> string_at(const core::Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

core::Result<UpdateManifest> parse_update_manifest(std::string_view text, std::string_view platform) {
    core::Json doc = core::Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) return core::fail(std::string(kInvalid));
    UpdateManifest manifest;
    auto version = string_at(doc, "version");
    if (!version) version = string_at(doc, "name");
    if (!version) return core::fail(std::string(kInvalid));
    auto parsed = parse_version(*version);
    if (!parsed) return core::fail(std::string(kInvalid));
    manifest.version_text = *version;
    manifest.version = std::move(*parsed);
    manifest.notes = string_at(doc, "notes");
    // Once `platforms` is present, the top-level `url` and `signature` are not consulted, even
    // when the platform is not listed.
    if (auto platforms = doc.find("platforms"); platforms != doc.end()) {
        if (!platforms->is_object()) return core::fail(std::string(kInvalid));
        manifest.per_platform = true;
        if (auto entry = platforms->find(platform); entry != platforms->end() && entry->is_object()) {
            manifest.platform_listed = true;
            manifest.url = string_at(*entry, "url").value_or("");
            manifest.signature = string_at(*entry, "signature").value_or("");
        }
    } else {
        manifest.url = string_at(doc, "url").value_or("");
        manifest.signature = string_at(doc, "signature").value_or("");
    }
    return manifest;
}

core::Result<void> require_package(const UpdateManifest& manifest, std::string_view platform) {
    // Tested first because an unlisted platform also leaves the url empty, and that message would
    // hide the real cause.
    if (manifest.per_platform && !manifest.platform_listed)
        return core::fail(fmt::format("the platform `{}` was not found on the response `platforms` object", platform));
    if (manifest.url.empty()) return core::fail("the `url` field was not set on the updater response");
    if (manifest.signature.empty()) return core::fail("the `signature` field was not set on the updater response");
    return {};
}

}  // namespace lumora::updates
