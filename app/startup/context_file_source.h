// The OneDrive source of pinned context items: a pinned drive file is downloaded with the signed-in session into
// the data folder's `onedrive_temp` and its text extracted as a local file's would be, so the model reads the file
// itself rather than the index's excerpt, and a pinned picture reaches it as a file.
//
// Thread-safety: any number of items may load at once; the held downloads are guarded.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "auth/token_provider.h"
#include "chat/commands/context_items.h"
#include "core/concurrency/blocking_pool.h"
#include "graph/downloads.h"

namespace lumora::app {

class GraphContextFileSource final : public chat::ContextFileSource {
public:
    // `options`: how Graph is reached (the process's endpoints outside tests).
    GraphContextFileSource(std::shared_ptr<auth::TokenProvider> tokens, std::filesystem::path temp_folder,
                           std::function<core::Result<graph::GraphClientOptions>()> options =
                               [] { return graph::GraphClient::options_for_process(); });
    ~GraphContextFileSource() override;

    core::Result<std::filesystem::path> download_drive_item(const std::string& item_id, const std::string& name) override;
    // Extracts the text and then removes the downloaded copy.
    std::optional<std::string> extract_text(const std::filesystem::path& file) override;

private:
    std::shared_ptr<auth::TokenProvider> tokens_;
    std::filesystem::path temp_folder_;
    std::function<core::Result<graph::GraphClientOptions>()> options_;
    core::BlockingPool extraction_pool_{1};
    std::mutex mutex_;
    // Downloads not yet extracted; a picture's copy stays until the source goes (it is handed on by its path).
    std::map<std::filesystem::path, graph::TemporaryDownload> held_;
};

}  // namespace lumora::app
