/*
 * Parses version text into numbers and identifier lists, and orders versions by them. Parsing is
 * strict: it yields either a complete Version or nothing, so the comparison can rely on
 * well-formed identifiers. The order goes through major, minor, patch, pre-release and then build
 * metadata, stopping at the first difference.
 */
#include "updates/version_order.h"

#include <charconv>

namespace lumora::updates {

namespace {

bool is_numeric(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool valid_identifier(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Refuses leading zeros, so "01" is no number while "0" is. A value beyond 64 bits is refused too,
// not wrapped.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (!is_numeric(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::vector<std::string>> split_identifiers(std::string_view text) {
    std::vector<std::string> ids;
    while (true) {
        const auto dot = text.find('.');
        const std::string_view id = text.substr(0, dot);
        // An empty piece is refused here, which rules out "a..b", a leading or trailing dot, and
        // an empty list after "-" or "+".
        if (!valid_identifier(id)) return std::nullopt;
        ids.emplace_back(id);
        if (dot == std::string_view::npos) return ids;
        text.remove_prefix(dot + 1);
    }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool a_num = is_numeric(a), b_num = is_numeric(b);
    if (a_num && b_num) {
        // Leading zeros are refused in pre-release numbers but allowed in build ones: compare by length, then text.
        std::string_view x = a, y = b;
        while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
        while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
        // Without leading zeros the longer number is the larger one, so digits of any length
        // compare without overflow: "9" precedes "10".
        if (auto c = x.size() <=> y.size(); c != 0) return c;
        if (auto c = x.compare(y) <=> 0; c != 0) return c;
        // Numbers of equal value still differ by their spelling: "01" sorts before "1".
        return a.compare(b) <=> 0;
    }
    // A numeric identifier sorts before one with letters or hyphens, so "1" precedes "alpha".
    if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
    }
    // When one list begins with the whole of the other, the longer is greater: "rc" precedes
    // "rc.1". An empty build list therefore sorts below any other.
    return a.size() <=> b.size();
}

}  // namespace

std::strong_ordering Version::operator<=>(const Version& other) const {
    if (auto c = major <=> other.major; c != 0) return c;
    if (auto c = minor <=> other.minor; c != 0) return c;
    if (auto c = patch <=> other.patch; c != 0) return c;
    // A release is greater than its own pre-releases: 1.0.0-rc.1 precedes 1.0.0. compare_lists
    // alone would put the empty list first.
    if (pre_release.empty() != other.pre_release.empty())
        return pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_lists(pre_release, other.pre_release); c != 0) return c;
    return compare_lists(build, other.build);
}

std::optional<Version> parse_version(std::string_view text) {
    if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    Version version;
    // Build metadata is cut off first because it may contain hyphens: in "1.2.3+a-b" the hyphen
    // must not start a pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = split_identifiers(text.substr(plus + 1));
        if (!build) return std::nullopt;
        version.build = std::move(*build);
        text = text.substr(0, plus);
    }
    // The first hyphen splits; later ones belong to the identifiers, so "1.0.0-rc-1" has the
    // single identifier "rc-1".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        auto pre = split_identifiers(text.substr(dash + 1));
        if (!pre) return std::nullopt;
        for (const auto& id : *pre) {
            if (is_numeric(id) && id.size() > 1 && id.front() == '0') return std::nullopt;
        }
        version.pre_release = std::move(*pre);
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        auto number = parse_number(text.substr(0, dot));
        if (!number) return std::nullopt;
        *parts[i] = *number;
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return version;
}

}  // namespace lumora::updates
