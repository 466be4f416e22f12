/*
 * Turns a citation's kind and id into a web address by querying the local index.
 * resolve_citation_url picks the table entry for the kind and lookup runs its query, preferring
 * the stored address. Only a Teams row whose address is null goes on to the deep-link builders,
 * which encode the ids they insert. A database failure, a missing row and an unusable address all
 * become an empty optional, which ends in the same error as an unknown kind.
 */
#include "chat/commands/citation_links.h"

#include <array>
#include <optional>

#include <fmt/format.h>

namespace lumora::chat {

namespace {

std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are read as unsigned because a negative char would make c >> 4 index before the
    // start of hex. For example "/" is 0x2F, so the digits are hex[2] and hex[15], giving "%2F"; a
    // multi-byte UTF-8 character is escaped byte by byte.
    for (unsigned char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~' || c == ':' || c == '@';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

bool openable(std::string_view address) {
    return address.empty() || address.starts_with("https://") || address.starts_with("http://");
}

struct Lookup {
    std::string_view kind;
    std::string_view sql;
};
// Each query takes the same id twice, once for the row id and once for the item's own identifier.
// A new entry must select its address as web_url, the name lookup reads for all kinds but "email".
constexpr std::array<Lookup, 4> kLookups{{
    {"email", "SELECT web_link FROM emails WHERE rowid = ? OR message_id = ?"},
    {"teams", "SELECT web_url, source_type, source_id, team_id FROM teams_messages WHERE rowid = ? OR id = ?"},
    {"note", "SELECT web_url FROM onenote_pages WHERE rowid = ? OR id = ?"},
    {"file", "SELECT web_url FROM onedrive_files WHERE rowid = ? OR remote_id = ?"},
}};

std::optional<std::string> lookup(store::DbPool& pool, const Lookup& entry, std::string_view id) {
    auto connection = pool.acquire();
    if (!connection) return std::nullopt;
    auto row = (*connection)->fetch_optional(entry.sql, {id, id});
    if (!row || !row->has_value()) return std::nullopt;
    const store::Row& found = **row;
    const char* column = entry.kind == "email" ? "web_link" : "web_url";
    auto address = found.get<std::optional<std::string>>(column);
    if (!address) return std::nullopt;
    // A refused address ends the search here, even for Teams: the deep link replaces a null
    // address, not a rejected one.
    if (*address) return openable(**address) ? *address : std::nullopt;
    if (entry.kind != "teams") return std::nullopt;
    auto source_type = found.get<std::string>("source_type");
    auto source_id = found.get<std::string>("source_id");
    auto team_id = found.get<std::optional<std::string>>("team_id");
    if (!source_type || !source_id || !team_id) return std::nullopt;
    if (*source_type == "channel") {
        // The channel link needs the team for its groupId, so a channel row without one has no
        // address.
        if (!*team_id) return std::nullopt;
        return teams_channel_link(*source_id, **team_id);
    }
    // Every source_type other than "channel" is linked as a chat, and the team is ignored.
    return teams_chat_link(*source_id);
}

}  // namespace

std::string teams_chat_link(std::string_view source_id) {
    return fmt::format("{}/l/chat/{}/conversations", kTeamsWebClient, percent_encode(source_id));
}

std::string teams_channel_link(std::string_view source_id, std::string_view team_id) {
    return fmt::format("{}/l/channel/{}/conversations?groupId={}", kTeamsWebClient, percent_encode(source_id),
                       percent_encode(team_id));
}

core::Result<std::string> resolve_citation_url(store::DbPool& pool, std::string_view citation_type,
                                               std::string_view citation_id) {
    for (const auto& entry : kLookups) {
        if (entry.kind != citation_type) continue;
        if (auto address = lookup(pool, entry, citation_id)) return *address;
        break;
    }
    return core::fail(fmt::format("No URL found for {} {}", citation_type, citation_id));
}

}  // namespace lumora::chat
