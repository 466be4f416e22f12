#include "startup/file_tool_services.h"

#include "startup/search_services.h"
#include "tools/files/files_service.h"
#include "tools/filesystem/filesystem_service.h"
#include "tools/shell/shell_service.h"

namespace lumora::app {

std::shared_ptr<paths::PathPolicy> make_path_policy(const std::filesystem::path& product_dir,
                                                    const std::optional<std::filesystem::path>& home,
                                                    std::shared_ptr<SharedConfig> config) {
    // Without the product folder nothing can be told apart from the program's data: every path is refused.
    if (product_dir.empty()) return std::make_shared<paths::PathPolicy>(paths::PathRoots{});
    // The policy may be asked on any thread, the window's included, which must never wait for the configuration
    // lock: it reads the copy of the configured folders that every configuration put in force publishes.
    auto configured = [config = std::move(config)] { return config->paths.current(); };
    return paths::PathPolicy::for_product(product_dir, home.value_or(std::filesystem::path{}), std::move(configured));
}

std::shared_ptr<const tools::files::OneDriveResolver> make_onedrive_resolver(
    std::shared_ptr<store::DbPool> pool, std::shared_ptr<auth::TokenProvider> tokens,
    const std::filesystem::path& data_dir) {
    tools::files::OneDriveAccess access;
    access.pool = std::move(pool);
    access.tokens = std::move(tokens);
    access.temp_root = data_dir / "onedrive_cache";
    return std::make_shared<const tools::files::OneDriveResolver>(std::move(access));
}

void add_file_tool_handles(tools::InternalServerHandles& handles, std::shared_ptr<paths::PathPolicy> policy,
                           std::shared_ptr<store::DbPool> pool, std::shared_ptr<const search::HybridSearch> search,
                           bool has_embeddings, std::shared_ptr<const python::PythonRuntimeSlot> python,
                           std::shared_ptr<const tools::files::OneDriveResolver> onedrive) {
    auto blocking = embedding_blocking_pool();
    tools::files::FilesServiceOptions files;
    files.pool = std::move(pool);
    files.hybrid_search = std::move(search);
    files.has_embeddings = has_embeddings;
    files.paths = policy;
    files.blocking_pool = blocking.get();
    files.onedrive = std::move(onedrive);
    handles.files = std::make_shared<tools::files::FilesService>(std::move(files));
    handles.filesystem = std::make_shared<tools::filesystem::FilesystemService>(policy);
    tools::shell::ShellServiceOptions shell;
    shell.paths = policy;
    shell.python = std::move(python);
    handles.shellexec = std::make_shared<tools::shell::ShellService>(std::move(shell));
    // The process-wide pool outlives the registry.
    handles.blocking_pool = blocking.get();
}

}  // namespace lumora::app
