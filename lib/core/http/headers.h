// Headers: the header fields of a request or a response as an ordered list of (name, value) pairs. Names keep the
// spelling they were given or received with; lookups compare them case-insensitively, as HTTP does.
//
// Thread-safety: a plain value; concurrent reads are safe, writes need the caller's synchronisation.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core::http {

struct Header {
    std::string name;
    std::string value;

    bool operator==(const Header&) const = default;
};

class Headers {
public:
    Headers() = default;
    Headers(std::initializer_list<Header> headers) : entries_(headers) {}

    // Appends a field, keeping any earlier one of the same name.
    void add(std::string name, std::string value);
    // Replaces every field called `name` by one with `value` (in the place of the first, or at the end).
    void set(std::string name, std::string value);
    void remove(std::string_view name);

    // The value of the first field called `name`.
    std::optional<std::string> get(std::string_view name) const;
    // Every value of the fields called `name`, in order.
    std::vector<std::string> get_all(std::string_view name) const;
    bool contains(std::string_view name) const;

    const std::vector<Header>& entries() const { return entries_; }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear() { entries_.clear(); }

    bool operator==(const Headers&) const = default;

private:
    std::vector<Header> entries_;
};

// ASCII case-insensitive comparison of header names.
bool header_name_equals(std::string_view a, std::string_view b);

}  // namespace core::http
