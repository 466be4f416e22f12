// Semantic versions as update manifests publish them ("1.2.0", "1.2.0-beta.1", "v1.1.0+build.7") and the order
// that decides whether a published version is newer than the running one.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::updates {

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers after '-'
    std::vector<std::string> build;        // dot-separated identifiers after '+'

    // Major, minor and patch by value; then a version without pre-release above the same version with one,
    // otherwise pre-release identifiers one by one (numeric ones by value and below alphanumeric ones, a shorter
    // list below a longer one it begins); last the build part in the same way (no build part below one), so two
    // versions that differ only there are still ordered.
    std::strong_ordering operator<=>(const Version& other) const;
    bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

// Reads "MAJOR.MINOR.PATCH[-PRE][+BUILD]", with an optional leading 'v'. Nothing when the text is not such a version
// (numbers with leading zeros, empty identifiers and characters outside [0-9A-Za-z-] are refused).
std::optional<Version> parse_version(std::string_view text);

}  // namespace lumora::updates
