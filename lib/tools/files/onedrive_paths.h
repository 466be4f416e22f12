// OneDriveResolver: turns a OneDrive item the tools name ("OneDrive:" + its remote path, or a bare file name that
// matches an indexed item) into a local copy that the caller reads and then drops.
//
// The copy is downloaded through Graph with the signed-in user's token into a fresh private folder (mode 0700)
// under `temp_root`, under a name reduced to letters, digits, '-', '.' and '_'; the body is capped at `max_bytes`.
// The file and its folder are deleted when the OneDriveCopy is dropped, so no stale copy is ever reused.
//
// Thread-safety: immutable after construction; any number of calls may run at once (each has its own folder).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/token_provider.h"
#include "core/concurrency/cancellation_token.h"
#include "core/error.h"
#include "graph/graph_client.h"
#include "store/db_pool.h"

namespace lumora::tools::files {

inline constexpr std::string_view kOneDrivePrefix = "OneDrive:";

struct OneDriveAccess {
    std::shared_ptr<store::DbPool> pool;
    // The session's sign-in; absent: downloads are not available.
    std::shared_ptr<auth::TokenProvider> tokens;
    // Absent: the process's Graph address, read at each download.
    std::optional<graph::GraphClientOptions> graph;
    // Parent of the private download folders (the program's data folder/onedrive_cache).
    std::filesystem::path temp_root;
    std::uint64_t max_bytes = 100ull << 20;
};

// A downloaded copy; the file and its private folder are removed when this is dropped.
class OneDriveCopy {
public:
    OneDriveCopy(std::filesystem::path folder, std::filesystem::path file, std::string name);
    OneDriveCopy(OneDriveCopy&& other) noexcept;
    OneDriveCopy& operator=(OneDriveCopy&&) = delete;
    ~OneDriveCopy();

    const std::filesystem::path& path() const { return file_; }
    // The file's name as the index records it.
    const std::string& name() const { return name_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path file_;
    std::string name_;
};

// "{remote_id}_{name}" with every character other than an ASCII letter, a digit, '-', '.' or '_' replaced by '_',
// a leading '.' too (no hidden or "." / ".." names), cut to 200 bytes keeping a short extension.
std::string onedrive_copy_name(std::string_view remote_id, std::string_view name);

class OneDriveResolver {
public:
    explicit OneDriveResolver(OneDriveAccess access);

    // Both the index and a sign-in handle are present.
    bool available() const { return access_.pool && access_.tokens; }

    // The item stored under `remote_path`: "OneDrive file not found: {}", "DB error: {}", "Auth error: {}",
    // "Download error: {}", "Failed to create cache dir: {}", "Failed to write cache file: {}".
    core::Result<OneDriveCopy> download(std::string_view remote_path, const core::CancellationToken& cancel) const;

    // The first indexed item called exactly `name` that has a remote path, downloaded; nullopt when there is none
    // or anything fails (the caller then treats the path as a missing local file).
    std::optional<OneDriveCopy> download_by_name(std::string_view name, const core::CancellationToken& cancel) const;

private:
    OneDriveAccess access_;
};

}  // namespace lumora::tools::files
