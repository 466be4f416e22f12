#include "pipeline/individual_files.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

#include "log/logger.h"
#include "pipeline/files_registration.h"
#include "store/embedding_error.h"
#include "sync/file_item.h"

namespace lumora::pipeline {

namespace {

constexpr std::string_view log_module = "indexing";

core::Json progress_payload(std::size_t current, std::size_t total, const std::filesystem::path& path,
                            const std::string& text) {
    auto name = sync::path_text(path.filename());
    core::Json payload = core::Json::object();
    payload["current"] = current;
    payload["total"] = total;
    payload["file_name"] = name.empty() ? std::string("unknown") : name;
    payload["file_path"] = text;
    return payload;
}

}  // namespace

core::Result<std::vector<std::string>> index_individual_files(const PipelineHost& host,
                                                              std::span<const std::string> paths) {
    // Checked before the first file, so a missing back-end never leaves the list half stored.
    auto backend = host.storage() ? host.storage()->find_storage_backend(store::SourceType::LocalFile) : nullptr;
    if (!backend) return core::fail("FileStorage not registered");
    const auto source = build_local_files_source(host.config(), host.pool(), host.pending_changes(), host.processing());
    std::vector<std::string> stored;
    std::size_t position = 0;
    for (const auto& text : paths) {
        ++position;
        const std::filesystem::path path(text);
        std::error_code error;
        const auto status = std::filesystem::status(path, error);
        if (error || !std::filesystem::exists(status)) {
            log::info(log_module, fmt::format("File does not exist, skipping: {}", text));
            continue;
        }
        if (!std::filesystem::is_regular_file(status)) {
            log::info(log_module, fmt::format("Path is not a file, skipping: {}", text));
            continue;
        }
        if (auto* events = host.events()) {
            events->emit("file-indexing-progress", progress_payload(position, paths.size(), path, text));
        }
        auto item = source->process_local_file(path, std::string());
        if (!item) {
            log::info(log_module, fmt::format("Failed to extract file, skipping: {}", text));
            continue;
        }
        auto outcome = backend->upsert(*item);
        if (!outcome) {
            log::info(log_module, fmt::format("Failed to store file {}: {}", text, outcome.error().message()));
            continue;
        }
        log::info(log_module, fmt::format("Stored file: {} (id: {})", text, outcome->local_id));
        if (outcome->needs_embedding && outcome->content && host.processor()) {
            // The row is marked embedded with its chunks, unless another writer rewrote it meanwhile: it then stays
            // pending for the next files run.
            auto embedded = host.processor()->embed_stored_content(*outcome, *host.storage());
            if (embedded && embedded->superseded) {
                log::info(log_module, fmt::format("Embedding put off for {}: it changed meanwhile", text));
            } else if (embedded) {
                log::info(log_module, fmt::format("Generated embeddings for file: {}", text));
            } else if (embedded.error().is(store::EmbeddingError::Cancelled)) {
                // No model yet (or a stop): the file stays pending and is embedded by the next files run.
                log::info(log_module, fmt::format("Embedding put off for {}: {}", text, embedded.error().message()));
            } else {
                if (is_permanent_embedding_error(embedded.error())) {
                    (void)backend->mark_embedding_failed(outcome->local_id, embedded.error().message());
                }
                log::warn(log_module, fmt::format("Embedding failed for {}: {}", text, embedded.error().message()));
            }
        }
        stored.push_back(text);
    }
    return stored;
}

}  // namespace lumora::pipeline
