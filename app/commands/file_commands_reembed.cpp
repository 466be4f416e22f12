// Re-embedding one indexed file on demand: the file is extracted again through the local-files source the pipeline
// uses, its row rewritten by the files back-end, its old chunks replaced by new ones embedded at once by the
// pipeline's embedding processor, and the page told with "file-embeddings-updated". The path must be the stored
// `path` of a `files` row, so only files already in the index are read.
#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "commands/command_registry.h"
#include "commands/file_commands_support.h"
#include "core/event_sink.h"
#include "embeddings/lazy_model_pool.h"
#include "local_models/model_files.h"
#include "log/logger.h"
#include "pipeline/files_registration.h"
#include "pipeline/pipeline_host.h"
#include "sync/file_item.h"

namespace lumora::commands {

namespace {

constexpr std::string_view kReembedModule = "file_operations";

struct ReembedRow {
    std::int64_t id = 0;
    std::string folder;
};

// The row of `path`, compared byte for byte; nullopt when there is none. Its stored folder is the configured root the
// file was found under (empty for a file indexed on its own), which the rewrite must keep.
std::expected<std::optional<ReembedRow>, std::string> find_reembed_row(store::DbPool& pool, const std::string& path) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(fmt::format("Database error: {}", connection.error().message()));
    auto row = (*connection)->fetch_optional("SELECT id, COALESCE(folder, '') AS folder FROM files WHERE path = ?",
                                             {path});
    if (!row) return std::unexpected(fmt::format("Database error: {}", row.error().message()));
    if (!*row) return std::optional<ReembedRow>();
    auto id = (*row)->get<std::int64_t>("id");
    auto folder = (*row)->get<std::string>("folder");
    if (!id || !folder) return std::unexpected(std::string("Database error: unreadable files row"));
    return std::optional<ReembedRow>(ReembedRow{*id, *folder});
}

CommandResult regenerate_file_embeddings(CommandContext& context, const file_support::FilePathArgs& args) {
    const std::string& path = args.file_path;
    log::write("INFO", kReembedModule, "Starting embedding regeneration", core::Json{{"path", path}});
    auto db = file_support::database(context, "regenerate_file_embeddings");
    if (!db) return std::unexpected(db.error());
    auto row = find_reembed_row(**db, path);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(std::string("File not found in database"));
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::path(path), error) || error) {
        return std::unexpected(std::string("File does not exist on disk"));
    }
    const auto host = context.pipeline;
    if (!local_models::embedding_model_installed(context.folders)) {
        return std::unexpected(std::string(embeddings::model_not_installed_text));
    }
    if (!host) return std::unexpected(std::string("Pipeline not initialized"));

    const auto source =
        pipeline::build_local_files_source(host->config(), host->pool(), host->pending_changes(), host->processing());
    auto item = source->process_local_file(std::filesystem::path(path), (*row)->folder);
    if (!item) return std::unexpected(fmt::format("Failed to extract content from file: {}", item.error().message()));
    log::debug(kReembedModule, fmt::format("Extracted file: method={}, has_content={}, content_len={}", item->excerpt_method,
                                    item->text_excerpt.has_value(),
                                    item->text_excerpt ? item->text_excerpt->size() : 0));

    auto backend = host->storage() ? host->storage()->find_storage_backend(store::SourceType::LocalFile) : nullptr;
    if (!backend) return std::unexpected(std::string("FileStorage not registered"));
    auto stored = backend->upsert(*item);
    if (!stored) {
        log::error(kReembedModule, fmt::format("Store failed: {}", stored.error().message()));
        return std::unexpected(fmt::format("Failed to store file: {}", stored.error().message()));
    }
    // The back-end keeps a removed file removed when indexing meets it again; asking for this one by name brings it
    // back into the listings.
    if (auto connection = host->pool()->acquire()) {
        if (auto shown = (*connection)->execute("UPDATE files SET ignored = 0 WHERE id = ?", {stored->local_id}); !shown) {
            return std::unexpected(fmt::format("Failed to store file: {}", shown.error().message()));
        }
    }
    // The old chunks stay until new ones take their place in the mark's transaction: a failure below leaves the
    // file with the chunks and mark it had (a file left with no text lost both in the upsert).
    std::uint64_t chunks = 0;
    if (stored->needs_embedding && stored->content) {
        if (!host->processor()) return std::unexpected(std::string("Failed to generate embeddings: no embedding model"));
        auto embedded = host->processor()->embed_stored_content(*stored, *host->storage());
        if (!embedded) return std::unexpected(fmt::format("Failed to generate embeddings: {}", embedded.error().message()));
        if (embedded->superseded) {
            log::write("INFO", kReembedModule, "File changed while its embeddings were regenerated; it stays pending",
                       core::Json{{"path", path}});
            return std::unexpected(std::string(
                "El archivo cambió mientras se regeneraban sus embeddings; se volverán a generar en breve."));
        }
        chunks = embedded->chunk_count;
    }
    log::write("INFO", kReembedModule, "Successfully re-extracted and regenerated embeddings",
               core::Json{{"path", path}, {"chunks", chunks}});
    if (context.events != nullptr) {
        context.events->emit("file-embeddings-updated", core::Json{{"file_id", (*row)->id}, {"file_path", path}});
    }
    core::Json answer = core::Json::object();
    answer["success"] = true;
    answer["chunks_generated"] = chunks;
    answer["message"] = fmt::format("Archivo re-extraído y {} chunks generados exitosamente", chunks);
    answer["reextracted"] = true;
    return answer;
}

}  // namespace

void register_file_reembed_command(CommandTable& table) {
    table.add_with_args<file_support::FilePathArgs>("regenerate_file_embeddings", RunMode::Task,
                                                    regenerate_file_embeddings);
}

}  // namespace lumora::commands
