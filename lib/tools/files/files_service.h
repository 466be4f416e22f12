// FilesService: the indexed-files tools behind the files server's routes — search, read, describe one file, the
// most recent files, a folder's files and the index statistics. Every answer is one JSON text; failures are the
// error answer of files_helpers.h, never an error of the call.
//
// `read_file` reads from disk only what the path policy allows (the user's folders, chosen paths, the program's
// outputs; never the program's own data); the other tools read only the index.
//
// Thread-safety: immutable after construction; any number of calls may run at once on any threads.
#pragma once

#include <cstdint>
#include <memory>

#include "core/concurrency/executor.h"
#include "extract/extract_text.h"
#include "paths/path_policy.h"
#include "search/hybrid_search.h"
#include "store/db_pool.h"
#include "tools/files/files_server.h"
#include "tools/files/onedrive_paths.h"

namespace lumora::tools::files {

struct FilesServiceOptions {
    std::shared_ptr<store::DbPool> pool;
    // Absent: hybrid and vector-only search are not available.
    std::shared_ptr<const search::HybridSearch> hybrid_search;
    // Whether the embeddings service exists (only its presence changes the default mode).
    bool has_embeddings = false;
    std::shared_ptr<const paths::PathPolicy> paths;
    // Where documents are extracted; absent: on the calling thread.
    core::Executor* blocking_pool = nullptr;
    extract::ExtractionSettings extraction = {};
    // Largest file read_file reads.
    std::uint64_t max_read_bytes = 10ull << 20;
    // Downloads OneDrive files that the index holds no text for; absent: those reads are refused.
    std::shared_ptr<const OneDriveResolver> onedrive;
};

class FilesService final : public FilesOperations {
public:
    explicit FilesService(FilesServiceOptions options);

    std::string search_files(const SearchFilesRequest&, const Token&) override;
    std::string read_file(const ReadFileRequest&, const Token&) override;
    std::string get_file_info(const GetFileInfoRequest&, const Token&) override;
    std::string list_recent_files(const ListRecentFilesRequest&, const Token&) override;
    std::string list_folder_contents(const ListFolderContentsRequest&, const Token&) override;
    std::string get_statistics(const Token&) override;

private:
    FilesServiceOptions options_;
};

}  // namespace lumora::tools::files
