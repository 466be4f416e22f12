// The retrieval and embedding commands of the files view: the hybrid retrieval search, the embedding progress
// record, and the embedding statistics of folders and extensions. The logic is in lib/search.
#include <fmt/format.h>

#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "core/json/record.h"
#include "llm/embeddings_request.h"
#include "search/embedding_statistics.h"
#include "search/rag_search.h"
#include "chat/commands/chat_services.h"
#include "state/app_state.h"
#include "state/embedding_progress.h"

namespace lumora::commands {

namespace {

struct RagSearchArgs {
    std::string query;
    std::int32_t limit = 0;
    std::optional<search::ChatScopeArg> scope;
};
const core::json::Record<RagSearchArgs>& json_record(core::json::Tag<RagSearchArgs>) {
    using core::json::field;
    static const core::json::Record<RagSearchArgs> record("RagSearchArgs", field("query", &RagSearchArgs::query),
                                                          field("limit", &RagSearchArgs::limit),
                                                          field("scope", &RagSearchArgs::scope));
    return record;
}

struct FolderPathArgs {
    std::string folder_path;
};
const core::json::Record<FolderPathArgs>& json_record(core::json::Tag<FolderPathArgs>) {
    static const core::json::Record<FolderPathArgs> record(
        "FolderPathArgs", core::json::field("folderPath", &FolderPathArgs::folder_path));
    return record;
}

struct GenerateEmbeddingsArgs {
    std::vector<std::string> texts;
};
const core::json::Record<GenerateEmbeddingsArgs>& json_record(core::json::Tag<GenerateEmbeddingsArgs>) {
    static const core::json::Record<GenerateEmbeddingsArgs> record(
        "GenerateEmbeddingsArgs", core::json::field("texts", &GenerateEmbeddingsArgs::texts));
    return record;
}

CommandResult generate_embeddings(CommandContext& context, const GenerateEmbeddingsArgs& args) {
    if (!context.api_client) return std::unexpected(state_not_managed("api_client", "generate_embeddings"));
    std::string model;
    {
        auto guard = context.config_lock.acquire(core::CancellationToken::never());
        model = context.config.advanced.api_endpoints.azure_embedding_model;
    }
    auto vectors = llm::create_embeddings(*context.api_client, args.texts, model);
    if (!vectors) return std::unexpected(vectors.error().message());
    return core::json::record_to_json(*vectors);
}

CommandResult statistics_answer(core::Result<core::Json> result) {
    if (!result) return error_text(result.error());
    return std::move(*result);
}

CommandResult rag_search(CommandContext& context, const RagSearchArgs& args) {
    if (context.db == nullptr) return std::unexpected(state_not_managed("pool", "rag_search"));
    auto results = search::rag_search(*context.db, context.search.get(), args.query, args.limit, args.scope);
    if (!results) return error_text(results.error());
    return core::json::record_to_json(*results);
}

CommandResult get_embeddings_progress(CommandContext& context, const core::Json&) {
    if (context.embedding_progress == nullptr) {
        return std::unexpected(state_not_managed("embedding_progress", "get_embeddings_progress"));
    }
    return app::embedding_progress_json(app::read_embedding_progress(*context.embedding_progress));
}

CommandResult test_embedding_progress(CommandContext& context, const core::Json&) {
    if (context.embedding_progress == nullptr) {
        return std::unexpected(state_not_managed("embedding_progress", "test_embedding_progress"));
    }
    app::run_embedding_progress_test(*context.embedding_progress, context.chat ? context.chat->events : nullptr, stdout);
    return core::Json(nullptr);
}

CommandResult get_folder_embedding_info(CommandContext& context, const FolderPathArgs& args) {
    if (context.db == nullptr) return std::unexpected(state_not_managed("pool", "get_folder_embedding_info"));
    return statistics_answer(search::folder_embedding_info(*context.db, args.folder_path));
}

CommandResult get_total_embedding_info(CommandContext& context, const core::Json&) {
    if (context.db == nullptr) return std::unexpected(state_not_managed("pool", "get_total_embedding_info"));
    std::vector<std::string> folders;
    {
        auto guard = context.config_lock.acquire(core::CancellationToken::never());
        for (const auto& folder : context.config.folders) folders.push_back(folder.path);
    }
    return statistics_answer(search::total_embedding_info(*context.db, folders));
}

CommandResult get_embedding_performance_metrics(CommandContext& context, const core::Json&) {
    if (context.db == nullptr) return std::unexpected(state_not_managed("pool", "get_embedding_performance_metrics"));
    return statistics_answer(search::embedding_performance_metrics(*context.db));
}

}  // namespace

void register_embedding_commands(CommandTable& table) {
    table.add_with_args<GenerateEmbeddingsArgs>("generate_embeddings", RunMode::Task, generate_embeddings);
    table.add_with_args<RagSearchArgs>("rag_search", RunMode::Task, rag_search);
    table.add("get_embeddings_progress", RunMode::TaskWithoutArguments, get_embeddings_progress);
    table.add("test_embedding_progress", RunMode::TaskWithoutArguments, test_embedding_progress);
    table.add_with_args<FolderPathArgs>("get_folder_embedding_info", RunMode::Task, get_folder_embedding_info);
    table.add("get_total_embedding_info", RunMode::TaskWithoutArguments, get_total_embedding_info);
    table.add("get_embedding_performance_metrics", RunMode::TaskWithoutArguments, get_embedding_performance_metrics);
}

}  // namespace lumora::commands
