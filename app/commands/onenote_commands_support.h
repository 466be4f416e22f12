// What the OneNote command modules share: the database, the page embedder of the running search service, the
// Graph origin of this process, and the registration of the synchronisation commands.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_context.h"
#include "commands/command_table.h"
#include "onenote/page_index.h"
#include "store/db_pool.h"

namespace lumora::commands::onenote_support {

// The database, or the "state not managed" answer.
std::expected<store::DbPool*, std::string> database(CommandContext& context, std::string_view command);
// The tokenizer and document embedder of the running model; nullopt without an embedding model.
std::optional<onenote::PageEmbedder> page_embedder(CommandContext& context);
// "scheme://host[:port]" of the Graph base address in force.
std::string graph_origin(CommandContext& context);

// onenote_sync_incremental, onenote_check_for_updates, onenote_cleanup_deleted_pages, onenote_sync_all.
void register_onenote_sync_commands(CommandTable& table);

}  // namespace lumora::commands::onenote_support
