// The mail retrieval index commands of the mail view: embedding one e-mail, the due e-mails of every retrieval
// folder or of one folder, or all of them again; removing the chunks of one e-mail or one folder; whether an
// e-mail has chunks; an e-mail's own retrieval switch; and the rebuild of the mail keyword rows. The bulk runs are
// visible as a cancellable background task while the page waits for their count. The logic is in lib/mail.
#include "commands/email_index_commands.h"

#include <fmt/format.h>

#include "commands/command_registry.h"
#include "core/json/record.h"
#include "embeddings/embedding_processor.h"
#include "log/logger.h"
#include "mail/mail_embedding_runs.h"
#include "pipeline/pipeline_host.h"
#include "search/hybrid_search.h"
#include "tasks/task_manager.h"

namespace lumora::commands::email_index {

// Command handlers that check their preconditions, hand the work to the mail library and turn its
// outcome into a JSON answer or an error text. Each handler first makes sure the database pool
// exists, and those that generate embeddings then ask for an embedder, so a missing model is
// reported before a row is touched. The three bulk commands meet in one runner that ties the
// library's progress and cancellation callbacks to a task, while the single-mail and delete
// commands work directly and rebuild the keyword rows afterwards. State is shared through the
// command context: the pool, the pipeline's processor and the task registry.
constexpr std::string_view index_log = "email";

// Gives an embedder only when the pipeline, its processor, the chunker and the generator are all
// present; a gap anywhere answers nullopt, which the generating commands turn into the "not
// available" text. Chunker and generator come from the same processor, so mails are cut and
// embedded with the pair the pipeline itself holds.
std::optional<mail::MailEmbedder> mail_embedder(const CommandContext& context) {
    if (!context.pipeline || !context.pipeline->processor()) return std::nullopt;
    const auto& processor = context.pipeline->processor();
    const auto& chunker = processor->chunker();
    if (!chunker || !processor->generator()) return std::nullopt;
    // The tokenizer lives as long as the chunker that holds it.
    return mail::MailEmbedder{std::shared_ptr<const embeddings::ChunkTokenizer>(chunker, &chunker->tokenizer()),
                              processor->generator()};
}

// Unlike the mail embedder this needs no chunker, so a generator alone is enough. The pipeline's
// generator is preferred and the search's one is the fallback; nullopt means neither has one.
std::optional<mail::QueryEmbedder> query_embedder(const CommandContext& context) {
    std::shared_ptr<embeddings::EmbeddingGenerator> generator;
    if (context.pipeline && context.pipeline->processor()) generator = context.pipeline->processor()->generator();
    if (!generator && context.search) generator = context.search->generator();
    if (!generator) return std::nullopt;
    // The lambda holds its own shared_ptr to the generator, so the returned embedder stays usable
    // after this call and keeps the model object alive as long as it exists itself.
    return mail::QueryEmbedder([generator](std::string_view query) -> core::Result<std::vector<float>> {
        // A failed or cancelled embedding leaves the lambda here with its error, so normalisation
        // only sees a finished vector.
        auto vector = TRY(generator->embed_cancellable(query));
        // Scales the vector to length 1, which makes a dot product between two such vectors equal
        // to their cosine similarity: (3, 4) has length 5 and becomes (0.6, 0.8).
        return embeddings::l2_normalize(vector);
    });
}

namespace {

struct MessageIdArgs {
    std::string message_id;
};
// The overload is picked by the Tag type. The record is a function-local static, built once on the
// first call and then shared, which is why a reference can be returned. The JSON key is
// "messageId" although the member is message_id; changing the key changes what the page has to
// send.
const core::json::Record<MessageIdArgs>& json_record(core::json::Tag<MessageIdArgs>) {
    static const core::json::Record<MessageIdArgs> record("MessageIdArgs",
                                                          core::json::field("messageId", &MessageIdArgs::message_id));
    return record;
}

struct FolderIdArgs {
    std::string folder_id;
};
const core::json::Record<FolderIdArgs>& json_record(core::json::Tag<FolderIdArgs>) {
    static const core::json::Record<FolderIdArgs> record("FolderIdArgs",
                                                         core::json::field("folderId", &FolderIdArgs::folder_id));
    return record;
}

struct RagEnabledArgs {
    std::string message_id;
    // The initialiser gives a default-constructed value a defined state, switched off, before the
    // arguments are read into it.
    bool enabled = false;
};
const core::json::Record<RagEnabledArgs>& json_record(core::json::Tag<RagEnabledArgs>) {
    static const core::json::Record<RagEnabledArgs> record(
        "RagEnabledArgs", core::json::field("messageId", &RagEnabledArgs::message_id),
        core::json::field("enabled", &RagEnabledArgs::enabled));
    return record;
}

constexpr std::string_view no_manager = "Embeddings manager not available";

// Wraps a text as the error side, which converts to CommandResult at each return.
std::unexpected<std::string> fail_text(std::string text) { return std::unexpected(std::move(text)); }

// For commands whose real work is already done when the keyword rows are rebuilt: a failure is
// logged and swallowed, so the caller still answers its count. The explicit rebuild command calls
// the library directly instead, because there the failure is the answer.
void rebuild_keywords_quietly(store::DbPool& pool) {
    if (auto rebuilt = mail::rebuild_email_fts(pool); !rebuilt) {
        log::warn(index_log, fmt::format("Email FTS rebuild failed: {}", rebuilt.error().message()));
    }
}

// A bulk run as a background task of the registry (when the program has one): progress after each e-mail,
// stopped between two e-mails by the task's cancellation. The answer is the number of chunks stored.
CommandResult run_due_emails(CommandContext& context, const mail::MailEmbedder& embedder,
                             const std::optional<std::string>& folder_id) {
    // Stays empty when there is no registry; each later use of the id is behind the same check of
    // context.tasks.
    std::string task_id;
    if (context.tasks) {
        task_id = context.tasks->create_task(tasks::TaskType::GenerateEmbeddings,
                                             std::string(folder_id ? "Generando embeddings de la carpeta de correo"
                                                                   : "Generando embeddings de correos"),
                                             true);
        context.tasks->update_status(task_id, tasks::TaskStatus::Running);
    }
    // Without a registry both callbacks stay unset, and the run goes ahead with no progress shown
    // and no task to cancel it through.
    mail::MailRunObserver observer;
    if (context.tasks) {
        // The callbacks capture the registry pointer and a copy of the id, not the context or the
        // local string.
        auto* registry = context.tasks;
        observer.progress = [registry, task_id](std::uint64_t done, std::uint64_t total) {
            registry->update_progress(task_id, tasks::TaskProgress::make(done, total).with_message(
                                                   fmt::format("Correos procesados: {} de {}", done, total)));
        };
        observer.cancelled = [registry, task_id] { return registry->is_cancelled(task_id); };
    }
    // Dereferences the pool unchecked: callers must have tested context.db. An absent folder_id
    // means the mails of all retrieval folders.
    auto outcome = mail::embed_due_emails(*context.db, embedder, folder_id, observer);
    // The task is closed as failed before returning; otherwise it would stay Running in the
    // registry after the command has ended.
    if (!outcome) {
        if (context.tasks) context.tasks->fail_task(task_id, outcome.error().message());
        return error_text(outcome.error());
    }
    // Cancellation is not an error: the outcome still holds a value, so a run stopped after
    // storing 12 chunks marks its task Cancelled and answers 12.
    if (context.tasks) {
        context.tasks->update_status(task_id,
                                     outcome->cancelled ? tasks::TaskStatus::Cancelled : tasks::TaskStatus::Completed);
    }
    log::info(index_log, folder_id ? fmt::format("Generated {} embeddings for {} emails in folder", outcome->chunks,
                                                 outcome->emails)
                                   : fmt::format("Generated {} embeddings for {} emails", outcome->chunks,
                                                 outcome->emails));
    return core::Json(outcome->chunks);
}

// Reads the mail, switches its retrieval on, then embeds the body. The checks run from cheap to
// costly, and nothing is written until the mail is known to have text.
CommandResult generate_single(CommandContext& context, const MessageIdArgs& args) {
    log::info(index_log, fmt::format("Generating embeddings for email: {}", args.message_id));
    if (context.db == nullptr) return fail_text(state_not_managed("pool", "email_generate_single_embeddings"));
    const auto embedder = mail_embedder(context);
    if (!embedder) return fail_text(std::string(no_manager));
    std::int64_t local_id = 0;
    std::string body;
    const auto fence = graph::AccountFence::current();  // before the e-mail is read
    {
        // The connection lives only in this block, so it is given up before the embedding starts.
        // That step receives the pool itself, and holding a connection across a model run would
        // keep it from other users for the whole time.
        auto connection = context.db->acquire();
        if (!connection) return fail_text(fmt::format("Failed to fetch email: {}", connection.error().message()));
        auto row = (*connection)->fetch_optional(
            "SELECT id, message_id, body_content FROM emails WHERE message_id = ?", {args.message_id});
        // Two levels are tested: the outer one says whether the query ran, the inner one whether a
        // mail with this id exists.
        if (!row) return fail_text(fmt::format("Failed to fetch email: {}", row.error().message()));
        if (!*row) return fail_text("Email not found");
        auto id = (*row)->get<std::int64_t>("id");
        // Read as an optional so that a NULL body is told apart from a failed read: the failure
        // reports a fetch error, NULL says "no content" and an empty string says "content is
        // empty".
        auto content = (*row)->get<std::optional<std::string>>("body_content");
        if (!id) return fail_text(fmt::format("Failed to fetch email: {}", id.error().message()));
        if (!content) return fail_text(fmt::format("Failed to fetch email: {}", content.error().message()));
        if (!*content) return fail_text("Email has no content");
        if ((*content)->empty()) return fail_text("Email content is empty");
        local_id = *id;
        body = std::move(**content);
        // Asking for a mail's embeddings also opts it in to retrieval. This comes after the
        // content checks, so a mail without text keeps its switch as it was, and before the
        // embedding, so the switch stays on even if no chunk is stored.
        auto enabled = (*connection)->execute("UPDATE emails SET include_in_rag = 1 WHERE message_id = ?",
                                              {args.message_id});
        if (!enabled) return fail_text(fmt::format("Failed to enable RAG: {}", enabled.error().message()));
    }
    // The new chunks take the old ones' place with the mark, in one transaction: a generation the model cannot
    // finish leaves the mail with the rows it had.
    const auto count = mail::embed_email_content(*context.db, fence, *embedder, args.message_id, local_id, body);
    // Runs whatever the count was, once the chunk rows have settled.
    rebuild_keywords_quietly(*context.db);
    log::info(index_log, fmt::format("Generated {} embeddings for email {}", count, args.message_id));
    return core::Json(count);
}

CommandResult generate_all(CommandContext& context, const core::Json&) {
    log::info(index_log, "Generating embeddings for all emails");
    if (context.db == nullptr) return fail_text(state_not_managed("pool", "email_generate_all_embeddings"));
    const auto embedder = mail_embedder(context);
    if (!embedder) return fail_text(std::string(no_manager));
    return run_due_emails(context, *embedder, std::nullopt);
}

CommandResult regenerate_all(CommandContext& context, const core::Json&) {
    log::info(index_log, "Regenerating all email embeddings");
    if (context.db == nullptr) return fail_text(state_not_managed("pool", "email_regenerate_all_embeddings"));
    // Checked before anything is deleted: without a model the index must stay as it is.
    const auto embedder = mail_embedder(context);
    if (!embedder) return fail_text(std::string(no_manager));
    // A failed clearing is only logged and the run still starts, on whatever mails are due at that
    // point.
    if (auto removed = mail::delete_all_email_embeddings(*context.db, context.removals.get()); !removed) {
        log::warn(index_log, fmt::format("Failed to clear email embeddings: {}", removed.error().message()));
    }
    log::info(index_log, "Generating embeddings for all emails");
    return run_due_emails(context, *embedder, std::nullopt);
}

CommandResult generate_folder(CommandContext& context, const FolderIdArgs& args) {
    log::info(index_log, fmt::format("Generating embeddings for folder: {}", args.folder_id));
    if (context.db == nullptr) return fail_text(state_not_managed("pool", "email_generate_folder_embeddings"));
    const auto embedder = mail_embedder(context);
    if (!embedder) return fail_text(std::string(no_manager));
    // The id becomes a filled optional, and the runner tests presence, not emptiness: even an
    // empty string selects the single-folder path, never all folders.
    return run_due_emails(context, *embedder, args.folder_id);
}

CommandResult rebuild_fts(CommandContext& context, const core::Json&) {
    log::info(index_log, "Rebuilding email FTS index");
    if (context.db == nullptr) return fail_text(state_not_managed("pool", "email_rebuild_fts"));
    auto count = mail::rebuild_email_fts(*context.db);
    if (!count) return error_text(count.error());
    return core::Json(*count);
}

// Needs no embedder, so chunks can be removed while no model is loaded.
CommandResult delete_single(CommandContext& context, const MessageIdArgs& args) {
    log::info(index_log, fmt::format("Deleting embeddings for email: {}", args.message_id));
    if (context.db == nullptr) return fail_text(state_not_managed("pool", "email_delete_single_embeddings"));
    const auto count = mail::delete_email_embeddings(*context.db, args.message_id);
    rebuild_keywords_quietly(*context.db);
    log::info(index_log, fmt::format("Deleted {} embeddings for email {}", count, args.message_id));
    return core::Json(count);
}

CommandResult delete_folder(CommandContext& context, const FolderIdArgs& args) {
    log::info(index_log, fmt::format("Deleting embeddings for folder: {}", args.folder_id));
    if (context.db == nullptr) return fail_text(state_not_managed("pool", "email_delete_folder_embeddings"));
    std::vector<std::string> message_ids;
    // The ids are gathered first and the connection ends with this if statement, so the deletions
    // below, which take the pool themselves, do not run while this command still holds one.
    if (auto connection = context.db->acquire()) {
        if (auto rows = (*connection)->fetch_all("SELECT message_id FROM emails WHERE folder_id = ?", {args.folder_id})) {
            for (const auto& row : *rows) {
                if (auto id = row.get<std::string>("message_id")) message_ids.push_back(std::move(*id));
            }
        }
    }
    std::uint64_t total = 0;
    // Sums chunks, not mails: three mails with 3, 0 and 5 chunks answer 8.
    for (const auto& id : message_ids) total += mail::delete_email_embeddings(*context.db, id);
    // Rebuilt once after the loop rather than once per mail, since the rebuild takes the whole
    // pool and no mail id.
    rebuild_keywords_quietly(*context.db);
    log::info(index_log, fmt::format("Deleted {} embeddings from folder {}", total, args.folder_id));
    return core::Json(total);
}

CommandResult has_embeddings(CommandContext& context, const MessageIdArgs& args) {
    if (context.db == nullptr) return fail_text(state_not_managed("pool", "email_has_embeddings"));
    auto connection = context.db->acquire();
    if (!connection) return fail_text(fmt::format("Failed to check embeddings: {}", connection.error().message()));
    // Chunks are matched by the mail's message_id, not by the numeric emails.id. The retrieval
    // switch is not consulted, so a mail that is switched off but still has chunks answers true.
    auto row = (*connection)->fetch_optional(
        "SELECT COUNT(*) AS n FROM unified_embeddings WHERE source_type = 'Email' AND content_id = ?",
        {args.message_id});
    if (!row) return fail_text(fmt::format("Failed to check embeddings: {}", row.error().message()));
    // COUNT yields one row even when nothing matches, so a mail without chunks gives 0 and answers
    // false; an unreadable value also counts as 0.
    const std::int64_t count = *row ? (*row)->get<std::int64_t>("n").value_or(0) : 0;
    return core::Json(count > 0);
}

// Changes just the flag: chunks are neither created nor removed here. An id that matches no mail
// updates nothing and still answers null, as success does.
CommandResult set_rag_enabled(CommandContext& context, const RagEnabledArgs& args) {
    log::info(index_log, fmt::format("Setting email RAG enabled: {} = {}", args.message_id, args.enabled));
    if (context.db == nullptr) return fail_text(state_not_managed("pool", "email_set_rag_enabled"));
    auto connection = context.db->acquire();
    if (!connection) return fail_text(fmt::format("Failed to update email: {}", connection.error().message()));
    auto updated = (*connection)->execute("UPDATE emails SET include_in_rag = ? WHERE message_id = ?",
                                          {args.enabled ? 1 : 0, args.message_id});
    if (!updated) return fail_text(fmt::format("Failed to update email: {}", updated.error().message()));
    return core::Json(nullptr);
}

}  // namespace

}  // namespace lumora::commands::email_index

namespace lumora::commands {

// The using directive also reaches the handlers in the unnamed namespace inside email_index.
// Handlers registered with add_with_args name the struct they receive, while the three that ignore
// their JSON parameter use TaskWithoutArguments. The command names are what callers send, so they
// must stay stable.
void register_email_index_commands(CommandTable& table) {
    using namespace email_index;
    email_index::register_email_search_commands(table);
    table.add_with_args<MessageIdArgs>("email_generate_single_embeddings", RunMode::Task, generate_single);
    table.add("email_generate_all_embeddings", RunMode::TaskWithoutArguments, generate_all);
    table.add("email_regenerate_all_embeddings", RunMode::TaskWithoutArguments, regenerate_all);
    table.add_with_args<FolderIdArgs>("email_generate_folder_embeddings", RunMode::Task, generate_folder);
    table.add("email_rebuild_fts", RunMode::TaskWithoutArguments, rebuild_fts);
    table.add_with_args<MessageIdArgs>("email_delete_single_embeddings", RunMode::Task, delete_single);
    table.add_with_args<FolderIdArgs>("email_delete_folder_embeddings", RunMode::Task, delete_folder);
    table.add_with_args<MessageIdArgs>("email_has_embeddings", RunMode::Task, has_embeddings);
    table.add_with_args<RagEnabledArgs>("email_set_rag_enabled", RunMode::Task, set_rag_enabled);
}

}  // namespace lumora::commands
