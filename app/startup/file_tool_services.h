// The file, file-system and shell tools of the running program: the one path policy (over the product folder,
// the user's configured folders and home) and the three tool services built on it, handed to the tool hub.
//
// Thread-safety: built once on the start-up thread; the services are shared read-only afterwards.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "paths/path_policy.h"
#include "python/python_runtime.h"
#include "search/hybrid_search.h"
#include "state/app_state.h"
#include "store/db_pool.h"
#include "tools/files/onedrive_paths.h"
#include "tools/internal_servers.h"

namespace lumora::app {

// The program's path policy: the product folder `product_dir` refused, its generated-media folders allowed, the
// configured folders of `config` read at every check without waiting (the copy published with the configuration
// last put in force), "~" taken as `home`.
std::shared_ptr<paths::PathPolicy> make_path_policy(const std::filesystem::path& product_dir,
                                                    const std::optional<std::filesystem::path>& home,
                                                    std::shared_ptr<SharedConfig> config);

// The OneDrive downloads of read_file and pdf_ocr: with the session's sign-in, into private folders under
// <data_dir>/onedrive_cache.
std::shared_ptr<const tools::files::OneDriveResolver> make_onedrive_resolver(
    std::shared_ptr<store::DbPool> pool, std::shared_ptr<auth::TokenProvider> tokens,
    const std::filesystem::path& data_dir);

// Fills the files, file-system and shell handles (and the blocking pool the shell runs on).
void add_file_tool_handles(tools::InternalServerHandles& handles, std::shared_ptr<paths::PathPolicy> policy,
                           std::shared_ptr<store::DbPool> pool, std::shared_ptr<const search::HybridSearch> search,
                           bool has_embeddings, std::shared_ptr<const python::PythonRuntimeSlot> python,
                           std::shared_ptr<const tools::files::OneDriveResolver> onedrive);

}  // namespace lumora::app
