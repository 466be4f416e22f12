/*
 * Maps source types to their stored names and back. Reading searches the list of types through the
 * same switch that names them, so the two directions cannot disagree.
 */
#include "store/source_type.h"

#include <fmt/format.h>

#include "core/text/debug_quote.h"
#include "core/text/utf8.h"
#include "log/logger.h"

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
    // Reached only by a value outside the enumerators, such as a cast from 9.
    return "LocalFile";
}

std::optional<SourceType> parse_source_type(std::string_view text) {
    // The match is exact, so "email" finds nothing. A type absent from `all_source_types` would be
    // named on writing yet read back as LocalFile.
    for (SourceType type : all_source_types) {
        if (source_type_name(type) == text) {
            return type;
        }
    }
    return std::nullopt;
}

SourceType source_type_from_text(std::string_view text) {
    if (auto type = parse_source_type(text)) {
        return *type;
    }
    // Read as a local file, as stored texts always were; said in the log so a stray text can be traced.
    log::warn("store", fmt::format("Unknown source type {} read as LocalFile",
                                   core::debug_quote(core::cut_at_bytes(text, 64))));
    return SourceType::LocalFile;
}

}  // namespace lumora::store
