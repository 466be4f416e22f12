// The local mail searches of the mail view: by meaning over the mail chunk vectors (falling back to the word
// search when none is stored) and by words over the mail keyword rows. Read-only; the logic is in lib/mail.
#include <fmt/format.h>

#include "commands/command_registry.h"
#include "commands/email_index_commands.h"
#include "core/json/record.h"
#include "log/logger.h"

namespace lumora::commands::email_index {

namespace {

struct MailSearchArgs {
    std::string query;
    std::optional<std::int32_t> limit;
};
const core::json::Record<MailSearchArgs>& json_record(core::json::Tag<MailSearchArgs>) {
    static const core::json::Record<MailSearchArgs> record("MailSearchArgs",
                                                           core::json::field("query", &MailSearchArgs::query),
                                                           core::json::field("limit", &MailSearchArgs::limit));
    return record;
}

CommandResult search_answer(core::Result<std::vector<mail::EmailSearchResult>> hits) {
    if (!hits) return error_text(hits.error());
    return core::json::record_to_json(*hits);
}

CommandResult rag_search(CommandContext& context, const MailSearchArgs& args) {
    log::info("email", fmt::format("RAG search for: {}", args.query));
    const auto embed = query_embedder(context);
    if (!embed) return std::unexpected(std::string("Embeddings manager not available"));
    if (context.db == nullptr) return std::unexpected(state_not_managed("pool", "email_rag_search"));
    return search_answer(mail::vector_search_emails(*context.db, *embed, args.query, args.limit));
}

CommandResult fts_search(CommandContext& context, const MailSearchArgs& args) {
    if (context.db == nullptr) return std::unexpected(state_not_managed("pool", "email_fts_search"));
    return search_answer(mail::fts_search_emails(*context.db, args.query, args.limit));
}

}  // namespace

void register_email_search_commands(CommandTable& table) {
    table.add_with_args<MailSearchArgs>("email_rag_search", RunMode::Task, rag_search);
    table.add_with_args<MailSearchArgs>("email_fts_search", RunMode::Task, fts_search);
}

}  // namespace lumora::commands::email_index
