#include "startup/context_file_source.h"

#include "core/concurrency/cancellation_token.h"
#include "sync/file_content.h"

namespace lumora::app {

GraphContextFileSource::GraphContextFileSource(std::shared_ptr<auth::TokenProvider> tokens,
                                               std::filesystem::path temp_folder,
                                               std::function<core::Result<graph::GraphClientOptions>()> options)
    : tokens_(std::move(tokens)), temp_folder_(std::move(temp_folder)), options_(std::move(options)) {}

GraphContextFileSource::~GraphContextFileSource() {
    std::lock_guard lock(mutex_);
    held_.clear();  // removes the copies still held
}

core::Result<std::filesystem::path> GraphContextFileSource::download_drive_item(const std::string& item_id,
                                                                                const std::string& name) {
    if (!tokens_) return core::fail("No Microsoft session");
    const graph::GraphClient client(tokens_, TRY(options_()));
    auto download = TRY(graph::download_context_item_file(client, item_id, name, temp_folder_));
    std::filesystem::path path = download.path();
    std::lock_guard lock(mutex_);
    held_.erase(path);
    held_.emplace(path, std::move(download));
    return path;
}

std::optional<std::string> GraphContextFileSource::extract_text(const std::filesystem::path& file) {
    sync::ExtractionContext context;
    context.blocking_pool = &extraction_pool_;
    auto content = sync::extract_file_content(context, file, core::CancellationToken::never());
    {
        std::lock_guard lock(mutex_);
        held_.erase(file);
    }
    if (!content) return std::nullopt;
    return std::move(content->text);
}

}  // namespace lumora::app
