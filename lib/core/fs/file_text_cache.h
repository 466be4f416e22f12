// FileTextCache: the texts of small files that are read again and again (prompt files), kept in memory and read
// from disk again only when the file changed. A file is recognised as unchanged by its device, inode, size and
// modification and change times (nanoseconds), so an edited or replaced file is read again. Without a recheck
// interval every lookup costs one stat and a change counts from the next lookup.
//
// With a recheck interval, a lookup within that interval of the file's last look is answered from memory without
// touching the disk at all (a failed read too: a missing file stays missing until the interval has passed); the
// first lookup after it stats the file again. A change then counts within the interval, and a busy caller makes
// no system call per lookup.
//
// Thread-safety: every member may be called from any thread; one mutex guards the map and is never held while a
// file is read.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/error.h"

namespace core {

class FileTextCache {
public:
    using Reader = std::function<Result<std::string>(const std::filesystem::path&)>;
    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

    // Every lookup stats the file.
    FileTextCache() = default;
    // A lookup trusts the last look at a file for `recheck_after` of `clock`'s time.
    FileTextCache(std::chrono::steady_clock::duration recheck_after, SteadyClock clock);

    // The cached text of `path` when the file is unchanged, else what `read` returns (kept when it succeeds).
    Result<std::shared_ptr<const std::string>> text(const std::filesystem::path& path, const Reader& read);

    // Number of reads that went to `read` (for tests and benchmarks).
    std::uint64_t reads() const;
    // Number of stats of files (for tests and benchmarks).
    std::uint64_t looks() const;

private:
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modified_ns = 0;
        std::int64_t changed_ns = 0;
        bool operator==(const Identity&) const = default;
    };
    struct Entry {
        std::optional<Identity> identity;           // empty for a kept failure
        std::shared_ptr<const std::string> text;    // null for a kept failure
        std::optional<Error> failure;
        std::chrono::steady_clock::time_point looked;  // when the file was last stat'ed
    };

    std::optional<Identity> look(const std::filesystem::path& path);
    bool trusted(const Entry& entry, std::chrono::steady_clock::time_point now) const;

    std::chrono::steady_clock::duration recheck_after_{0};
    SteadyClock clock_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    std::uint64_t reads_ = 0;
    std::uint64_t looks_ = 0;
};

// How long the program's prompt file caches (the agent builder's and the chat's) trust their last look at a file.
inline constexpr std::chrono::seconds PROMPT_FILE_RECHECK{2};

// The clock of those caches: the steady clock, or the hand-driven one a test set (null restores the steady one).
std::chrono::steady_clock::time_point prompt_files_now();
void set_prompt_files_clock(std::function<std::chrono::steady_clock::time_point()> clock);

}  // namespace core
