/*
 * Finds the resource folders and the user's home, and reads prompt files through a cache shared by
 * the whole process. A folder given to record_resources_dir takes precedence over the installed
 * one, and prompts_dir and skills_dir look it up anew on each call, so it should be recorded
 * before the first lookup. read_prompt_file hands read_from_disk to the cache as its loader.
 */
#include "chat/prompts/prompt_files.h"

#include <fmt/format.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/fs/file_text_cache.h"
#include "core/text/utf8.h"
#include "log/folders.h"

namespace lumora::chat {
namespace {

std::mutex resources_mutex;
std::filesystem::path recorded_resources;  // guarded by resources_mutex

core::Error prompt_unreadable(const std::filesystem::path& path, std::string_view reason) {
    return core::Error(PromptFileError::Unreadable,
                       fmt::format("failed to read prompt file {}: {}", path.string(), reason));
}

}  // namespace

// The first non-empty folder stays for the life of the process; a later call returns false even
// with the same folder.
bool record_resources_dir(std::filesystem::path folder) {
    if (folder.empty()) return false;
    std::lock_guard lock(resources_mutex);
    if (!recorded_resources.empty()) return false;
    recorded_resources = std::move(folder);
    return true;
}

// Returns a copy made under the lock, which is released before the fallback is asked.
std::filesystem::path resources_dir() {
    {
        std::lock_guard lock(resources_mutex);
        if (!recorded_resources.empty()) return recorded_resources;
    }
    return Folders::installed_resources_dir();
}

std::string user_home_dir() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return home;
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no size, hence the fallback.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives return code 0 with found left null, so both are tested. The
    // strings of entry live in buffer, so the folder is copied out before returning.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
    return found->pw_dir != nullptr ? std::string(found->pw_dir) : std::string();
}

std::filesystem::path prompts_dir() { return resources_dir() / "prompts"; }
std::filesystem::path skills_dir() { return resources_dir() / "skills"; }

namespace {

core::Result<std::string> read_from_disk(const std::filesystem::path& path, std::size_t max_bytes) {
    std::error_code ec;
    // Opening a directory for reading can succeed and fail only at the first read, so it is caught
    // here. An error of this test itself is left for fopen to report.
    if (std::filesystem::is_directory(path, ec)) return core::fail(prompt_unreadable(path, "Is a directory"));
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return core::fail(prompt_unreadable(path, std::strerror(errno)));
    std::string text;
    char buffer[8192];
    bool too_large = false;
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof(buffer), file);
        // Tested before appending: with a limit of 10000, chunks of 8192 and 1808 bytes pass, 8192
        // and 1809 do not.
        if (text.size() + n > max_bytes) {
            too_large = true;
            break;
        }
        text.append(buffer, n);
        // A short count means end of file or an error; ferror tells them apart below.
        if (n < sizeof(buffer)) break;
    }
    const bool failed = std::ferror(file) != 0;
    // Saved before fclose, which may change errno.
    const int err = errno;
    std::fclose(file);
    if (too_large) return core::fail(prompt_unreadable(path, fmt::format("larger than {} bytes", max_bytes)));
    if (failed) return core::fail(prompt_unreadable(path, std::strerror(err != 0 ? err : EIO)));
    if (!core::is_valid_utf8(text)) return core::fail(prompt_unreadable(path, "stream did not contain valid UTF-8"));
    return text;
}

}  // namespace

core::Result<std::string> read_prompt_file(const std::filesystem::path& path, std::size_t max_bytes) {
    // Every run reads the same few dozen files; an unchanged file is not read again, and not even looked at
    // within the recheck interval.
    static core::FileTextCache cache(core::PROMPT_FILE_RECHECK, core::prompt_files_now);
    // One limit for the cache's reads, so that a kept failure does not depend on the caller; a smaller limit is
    // checked below.
    const std::size_t read_limit = std::max(max_bytes, MAX_PROMPT_FILE_BYTES);
    auto text = cache.text(path, [read_limit](const std::filesystem::path& p) { return read_from_disk(p, read_limit); });
    if (!text) return core::fail(std::move(text.error()));
    // A 5000-byte file asked for with a limit of 100 is read in full and refused here, so a caller
    // with a higher limit can still get it.
    if ((*text)->size() > max_bytes)
        return core::fail(prompt_unreadable(path, fmt::format("larger than {} bytes", max_bytes)));
    return **text;
}

}  // namespace lumora::chat
