#include "store/source_type.h"

namespace lumora::store {

std::string_view source_type_name(SourceType type) {
    switch (type) {
    case SourceType::LocalFile:
        return "LocalFile";
    case SourceType::Calendar:
        return "Calendar";
    case SourceType::Email:
        return "Email";
    case SourceType::TeamsMessage:
        return "TeamsMessage";
    case SourceType::TeamsChat:
        return "TeamsChat";
    case SourceType::OneNotePage:
        return "OneNotePage";
    case SourceType::OneDriveFile:
        return "OneDriveFile";
    }
    return "LocalFile";
}

std::optional<SourceType> parse_source_type(std::string_view text) {
    for (SourceType type : all_source_types) {
        if (source_type_name(type) == text) {
            return type;
        }
    }
    return std::nullopt;
}

SourceType source_type_from_text(std::string_view text) {
    return parse_source_type(text).value_or(SourceType::LocalFile);
}

}  // namespace lumora::store
