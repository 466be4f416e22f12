#include "tools/files/onedrive_paths.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <utility>
#include <vector>

#include "core/fs/own_file.h"
#include "graph/downloads.h"
#include "log/logger.h"

namespace lumora::tools::files {

namespace {

constexpr std::string_view kModule = "onedrive_paths";
constexpr std::size_t kMaxCopyName = 200;

bool safe_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

std::string safe_part(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) out.push_back(safe_char(c) ? static_cast<char>(c) : '_');
    return out;
}

// The parent of the download folders: created private, and refused when it is a link or not ours.
core::Result<void> private_root(const std::filesystem::path& root) {
    // Reached from the data folder without a link: a copy is never written through one planted at the name.
    if (auto made = core::make_own_folder(root.parent_path(), root, 0700); !made)
        return core::fail("Failed to create cache dir: " + made.error().message());
    struct stat info {};
    if (::lstat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return core::fail("Failed to create cache dir: " + root.string() + " is not a private folder");
    if ((info.st_mode & 0077) != 0 && ::chmod(root.c_str(), 0700) != 0)
        return core::fail("Failed to create cache dir: " + std::error_code(errno, std::generic_category()).message());
    return {};
}

core::Result<void> write_new_file(const std::filesystem::path& file, const std::string& bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return core::fail("Failed to write cache file: " + std::error_code(errno, std::generic_category()).message());
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const auto error = std::error_code(errno, std::generic_category());
            ::close(fd);
            return core::fail("Failed to write cache file: " + error.message());
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0)
        return core::fail("Failed to write cache file: " + std::error_code(errno, std::generic_category()).message());
    return {};
}

}  // namespace

OneDriveCopy::OneDriveCopy(std::filesystem::path folder, std::filesystem::path file, std::string name)
    : folder_(std::move(folder)), file_(std::move(file)), name_(std::move(name)) {}

OneDriveCopy::OneDriveCopy(OneDriveCopy&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), file_(std::exchange(other.file_, {})), name_(std::move(other.name_)) {}

OneDriveCopy::~OneDriveCopy() {
    if (folder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string onedrive_copy_name(std::string_view remote_id, std::string_view name) {
    std::string out = safe_part(remote_id) + "_" + safe_part(name);
    if (out.front() == '.') out.front() = '_';
    if (out.size() > kMaxCopyName) {
        const auto dot = out.rfind('.');
        const std::string ext = dot != std::string::npos && out.size() - dot <= 16 ? out.substr(dot) : std::string();
        out = out.substr(0, kMaxCopyName - ext.size()) + ext;
    }
    return out;
}

OneDriveResolver::OneDriveResolver(OneDriveAccess access) : access_(std::move(access)) {}

core::Result<OneDriveCopy> OneDriveResolver::download(std::string_view remote_path,
                                                      const core::CancellationToken& cancel) const {
    if (!available()) return core::fail("OneDrive download not available (not authenticated)");
    std::string remote_id, name;
    {
        auto conn = access_.pool->acquire(cancel);
        if (!conn) return core::fail("DB error: " + conn.error().message());
        auto row = (*conn)->fetch_optional("SELECT rowid, remote_id, name FROM onedrive_files WHERE remote_path = ?",
                                           {store::Param(std::string(remote_path))});
        if (!row) return core::fail("DB error: " + row.error().message());
        if (!*row) return core::fail("OneDrive file not found: " + std::string(remote_path));
        remote_id = (*row)->get<std::string>("remote_id").value_or("");
        name = (*row)->get<std::string>("name").value_or("");
    }

    TRY(private_root(access_.temp_root));
    std::string pattern = (access_.temp_root / "dl-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
        return core::fail("Failed to create cache dir: " + std::error_code(errno, std::generic_category()).message());
    const std::filesystem::path folder(buffer.data());
    OneDriveCopy copy(folder, folder / onedrive_copy_name(remote_id, name), name);

    auto token = access_.tokens->get_token();
    if (!token) return core::fail("Auth error: " + token.error().message());
    graph::GraphClientOptions options;
    if (access_.graph) {
        options = *access_.graph;
    } else if (auto process = graph::GraphClient::options_for_process()) {
        options = std::move(*process);
    }
    options.http.with_max_body_bytes(static_cast<std::size_t>(access_.max_bytes));
    const graph::GraphClient client(std::make_shared<auth::SessionTokenProvider>(std::move(*token), access_.tokens),
                                    std::move(options));
    log::info(kModule, "Downloading OneDrive item " + remote_id);
    auto bytes = graph::download_drive_item(client, remote_id);
    if (!bytes) return core::fail("Download error: " + bytes.error().message());
    TRY(write_new_file(copy.path(), *bytes));
    return copy;
}

std::optional<OneDriveCopy> OneDriveResolver::download_by_name(std::string_view name,
                                                               const core::CancellationToken& cancel) const {
    if (!available()) return std::nullopt;
    std::optional<std::string> remote_path;
    {
        auto conn = access_.pool->acquire(cancel);
        if (!conn) return std::nullopt;
        auto row = (*conn)->fetch_optional(
            "SELECT rowid, remote_id, name, remote_path FROM onedrive_files WHERE name = ? LIMIT 1",
            {store::Param(std::string(name))});
        if (!row || !*row) return std::nullopt;
        remote_path = (*row)->get<std::optional<std::string>>("remote_path").value_or(std::nullopt);
    }
    if (!remote_path) return std::nullopt;
    auto copy = download(*remote_path, cancel);
    if (!copy) {
        log::warn(kModule, "OneDrive lookup by name failed: " + copy.error().message());
        return std::nullopt;
    }
    return std::move(*copy);
}

}  // namespace lumora::tools::files
