// The web address of a cited item: e-mails, Teams messages, OneNote pages and OneDrive files are looked up in the
// local index by row id or by their own identifier; a Teams message without a stored address gets a deep link into
// the Teams web client built from its channel or chat. Calendar, web and every other kind have no address here.
//
// Only addresses the page may open are answered: a stored address that is not an http(s) address is treated as
// none, and identifiers are percent-encoded into deep links so a stored id cannot change the link's path or query.
//
// Thread-safety: one pool connection for one read-only statement per call.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "store/db_pool.h"

namespace lumora::chat {

// The Teams web client that deep links point into.
inline constexpr std::string_view kTeamsWebClient = "https://teams.microsoft.com";

// The address, or the error "No URL found for {type} {id}" for every way of not finding one.
core::Result<std::string> resolve_citation_url(store::DbPool& pool, std::string_view citation_type,
                                               std::string_view citation_id);

// "/l/chat/{source}/conversations" or "/l/channel/{source}/conversations?groupId={team}" on the web client, with
// the identifiers percent-encoded (":" and "@" kept, as Teams writes them).
std::string teams_chat_link(std::string_view source_id);
std::string teams_channel_link(std::string_view source_id, std::string_view team_id);

}  // namespace lumora::chat
