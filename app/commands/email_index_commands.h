// What the mail index and mail search commands share: the embedding model as the commands reach it (the indexing
// pipeline's, else the search service's), and the registration of the search commands.
#pragma once

#include <optional>

#include "commands/command_context.h"
#include "commands/command_table.h"
#include "mail/mail_index.h"
#include "mail/mail_retrieval_search.h"

namespace lumora::commands::email_index {

// The window tokenizer and document embedder; nullopt when the program runs without an embedding model.
std::optional<mail::MailEmbedder> mail_embedder(const CommandContext& context);
// The query embedder; nullopt without an embedding model.
std::optional<mail::QueryEmbedder> query_embedder(const CommandContext& context);

// email_rag_search, email_fts_search.
void register_email_search_commands(CommandTable& table);

}  // namespace lumora::commands::email_index
