// What the Teams command handlers share: the database handle (or the "state not managed" answer), the embedder of
// single messages (the hybrid search's generator with the chunk tokenizer), and the registration of the two
// further Teams command modules.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_context.h"
#include "commands/command_table.h"
#include "teams/teams_embedding.h"

namespace lumora::commands {

void register_teams_retrieval_commands(CommandTable& table);
void register_teams_remote_commands(CommandTable& table);

namespace teams_support {

std::expected<store::DbPool*, std::string> pool(CommandContext& context, std::string_view command);
// The same pool as a shared handle that does not own it (the application owns the pool).
std::expected<std::shared_ptr<store::DbPool>, std::string> shared_pool(CommandContext& context, std::string_view command);
// Absent without an embedding model or without the chunk tokenizer.
std::optional<teams::TeamsEmbedder> embedder(CommandContext& context);

}  // namespace teams_support

}  // namespace lumora::commands
