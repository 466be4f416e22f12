/*
 * Keeps header fields in a flat vector, searched linearly, so order and repeated names survive.
 * Every lookup and change by name goes through header_name_equals.
 */
#include "core/http/headers.h"

#include <algorithm>

namespace core::http {

namespace {

// Independent of the locale; bytes outside A to Z pass unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool header_name_equals(std::string_view a, std::string_view b) {
    // The size check must come first: std::equal takes its length from `a` alone and would read
    // past a shorter `b`.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

void Headers::add(std::string name, std::string value) {
    entries_.push_back({std::move(name), std::move(value)});
}

// With A:1, B:2, a:3, setting "a" to 9 leaves a:9, B:2: the first match takes the new spelling and
// value, and later matches go.
void Headers::set(std::string name, std::string value) {
    auto first = std::ranges::find_if(entries_, [&](const Header& h) { return header_name_equals(h.name, name); });
    if (first == entries_.end()) {
        add(std::move(name), std::move(value));
        return;
    }
    first->name = std::move(name);
    first->value = std::move(value);
    // Compares with first->name because `name` has been moved from; the search starts after
    // `first`, so that field stays in place.
    auto rest = std::remove_if(first + 1, entries_.end(),
                               [&](const Header& h) { return header_name_equals(h.name, first->name); });
    entries_.erase(rest, entries_.end());
}

void Headers::remove(std::string_view name) {
    std::erase_if(entries_, [&](const Header& h) { return header_name_equals(h.name, name); });
}

std::optional<std::string> Headers::get(std::string_view name) const {
    for (const auto& h : entries_) {
        if (header_name_equals(h.name, name)) return h.value;
    }
    return std::nullopt;
}

std::vector<std::string> Headers::get_all(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& h : entries_) {
        if (header_name_equals(h.name, name)) values.push_back(h.value);
    }
    return values;
}

bool Headers::contains(std::string_view name) const {
    return std::ranges::any_of(entries_, [&](const Header& h) { return header_name_equals(h.name, name); });
}

}  // namespace core::http
