// SourceType: the kind of an indexed item, stored in the database as the name's text ("LocalFile", "Email", …).
// Thread-safety: plain values and pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumora::store {

enum class SourceType : std::uint8_t {
    LocalFile = 0,
    Calendar = 1,
    Email = 2,
    TeamsMessage = 3,
    TeamsChat = 4,
    OneNotePage = 5,
    OneDriveFile = 6,
};

inline constexpr std::array<SourceType, 7> all_source_types = {
    SourceType::LocalFile,    SourceType::Calendar,    SourceType::Email,       SourceType::TeamsMessage,
    SourceType::TeamsChat,    SourceType::OneNotePage, SourceType::OneDriveFile,
};

// The stored text of a source type.
std::string_view source_type_name(SourceType type);

// The source type whose stored text is exactly `text`, or nothing.
std::optional<SourceType> parse_source_type(std::string_view text);

// The general reading rule of stored texts: a text that matches none of the seven names reads as LocalFile (and
// is logged as a warning).
SourceType source_type_from_text(std::string_view text);

}  // namespace lumora::store
