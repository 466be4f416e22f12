// A temporary home with a configured folder of real files, a real index database, the path policy and the three
// file tool services, and a hub (internal servers) offering their tools.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/json/json_value.h"
#include "paths/path_policy.h"
#include "store/db_pool.h"
#include "support/temp_dir.h"
#include "tools/files/files_service.h"
#include "tools/filesystem/filesystem_service.h"
#include "tools/internal_servers.h"
#include "tools/shell/shell_service.h"

namespace file_tools_test {

struct FileToolsFixture {
    FileToolsFixture();

    std::filesystem::path docs() const { return tmp.path() / "home" / "docs"; }
    std::filesystem::path product() const { return tmp.path() / "home" / ".local" / "share" / "lumora"; }
    std::filesystem::path outside() const { return tmp.path() / "outside"; }

    // Inserts a `files` row (and refreshes the full-text index); returns its id.
    std::int64_t index_file(const std::filesystem::path& path, const std::string& excerpt,
                            std::int64_t modified_at = 1'700'000'000);
    void sql(const std::string& statement);

    core::Json parse(const std::string& text) const;

    testing_support::TempDir tmp{"file-tools"};
    std::shared_ptr<lumora::paths::PathPolicy> policy;
    std::shared_ptr<lumora::store::DbPool> pool;
    std::shared_ptr<lumora::tools::files::FilesService> files;
    std::shared_ptr<lumora::tools::filesystem::FilesystemService> filesystem;
    std::shared_ptr<lumora::tools::shell::ShellService> shell;
    std::shared_ptr<const lumora::tools::InternalServers> hub;
    core::CancellationToken token = core::CancellationToken::never();
};

}  // namespace file_tools_test
