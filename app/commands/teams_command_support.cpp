/*
 * Hands the Teams handlers the database and the message embedder, turning a missing database into
 * an error text and a missing embedder part into an empty optional.
 */
#include "commands/teams_command_support.h"

#include "commands/command_registry.h"
#include "embeddings/chunk_tokenizer.h"
#include "search/hybrid_search.h"

namespace lumora::commands::teams_support {

std::expected<store::DbPool*, std::string> pool(CommandContext& context, std::string_view command) {
    if (context.db == nullptr) return std::unexpected(state_not_managed("pool", command));
    return context.db;
}

std::expected<std::shared_ptr<store::DbPool>, std::string> shared_pool(CommandContext& context, std::string_view command) {
    if (context.db == nullptr) return std::unexpected(state_not_managed("pool", command));
    // The aliasing constructor with an empty owner gives a handle that deletes nothing, so the
    // pool must outlive each copy of it.
    return std::shared_ptr<store::DbPool>(std::shared_ptr<void>(), context.db);
}

std::optional<teams::TeamsEmbedder> embedder(CommandContext& context) {
    if (!context.search || !context.search->generator()) return std::nullopt;
    auto tokenizer = embeddings::Cl100kTokenizer::installed();
    if (!tokenizer) return std::nullopt;
    return teams::TeamsEmbedder{std::move(*tokenizer), context.search->generator()};
}

}  // namespace lumora::commands::teams_support
