// The core start-up step: configuration, data folder, paste cache, the database pool with its schema (the search
// indexes' work over every chunk left to `index_preparation`, and the consistency check of the file index against
// the configured folders (check_file_index), which the caller runs in the background), the unconfigured Chat
// Completions client,
// the model-client slot with its readiness notifier, the embedding model pool (once first-run set-up is complete)
// and the token manager. One result or one error message: start-up never goes on without a database.
//
// Thread-safety: runs once, on the start-up thread, before anything else reads the database.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "auth/token_manager.h"
#include "config/app_config.h"
#include "core/concurrency/notify.h"
#include "core/error.h"
#include "embeddings/embeddings_manager.h"
#include "llm/chat_completions_api.h"
#include "state/app_state.h"
#include "store/bulk_removal.h"
#include "store/db_pool.h"
#include "store/index_preparation.h"

namespace lumora {
class Folders;
}

namespace lumora::app {

struct CoreServices {
    config::AppConfig config;
    std::shared_ptr<store::DbPool> pool;
    std::shared_ptr<const llm::ChatCompletionsApi> api_client;
    std::shared_ptr<LlmClientSlot> llm_client_slot;
    std::shared_ptr<core::Notify> client_ready;
    std::shared_ptr<embeddings::EmbeddingsManager> embeddings;
    std::shared_ptr<auth::TokenManager> token_manager;
    // Not run yet: start-up runs it once the window is on its way (store/index_preparation.h).
    std::shared_ptr<store::IndexPreparation> index_preparation;
};

struct CoreServicesOptions {
    // The database pool's settings; `database_file` is set by the step (lumora.db in the data folder).
    store::DbPoolOptions pool;
    // Builds the embedding model pool; empty while embeddings are not part of the program.
    embeddings::EmbeddingsManager::New new_embeddings_manager;
    // The search indexes' start-up work; empty for store::prepare_search_indexes.
    store::IndexPreparation::Work prepare_indexes;
    std::FILE* out = stdout;
};

// The number of files of each configured folder: rows whose `onedrive_root` is the folder, and rows without one
// whose path is the folder or lies below it (whole path segments, byte for byte). Folders without files are
// absent from the map.
core::Result<std::map<std::string, std::int64_t>> count_files_by_root_folder(store::DbPool& pool,
                                                                            std::span<const std::string> folders);

// Sets each folder's `file_count` from `counts` (null when absent) and, unless it is "InProgress", its state to
// "Completed" for a count other than 0, else "Pending".
void refresh_folder_statistics(config::AppConfig& config, const std::map<std::string, std::int64_t>& counts);

// The consistency check of the file index, run in the background once start-up is under way: the rows of files
// under none of the configured folders and none of the single files go (with their retrieval rows, in batches
// paced as `pacing`; its `stop` ends the check between two batches), then the folders' counts follow the index.
// Failures are logged.
void check_file_index(const Folders& folders, SharedConfig& config, store::DbPool& pool,
                      const store::BatchPacing& pacing = {});

// After a files run: the folders' counts and states follow the index as the start-up check sets them, and the
// configuration is saved when that changed them. The counting runs outside the configuration's lock. With
// `holding` not empty, only the folders that hold one of these paths are counted (the others keep theirs).
void follow_folder_counts(const Folders& folders, SharedConfig& config, store::DbPool& pool,
                          std::span<const std::string> holding = {});

// What stopped the step, for the words the user is shown (start_failure_text.h); the message stays as below.
enum class CoreStartError {
    DataFolder,  // the data folder cannot be found, made or entered
    Config,      // config.json cannot be checked
    Database,    // the database cannot be opened or its schema set up
};

// The step. Its errors carry a CoreStartError code; their messages: "Failed to get data dir: {}", "Failed to create
// database: {}", "Failed to initialize database: {}", and "Config file cannot be checked: {}" when config.json may
// hold the user's settings but cannot be looked at (going on with defaults would later save over it).
core::Result<CoreServices> init_core_services(const Folders& folders, CoreServicesOptions options);

}  // namespace lumora::app
