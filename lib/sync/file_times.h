// Facts of one file on disk as the local-files provider compares and stores them: its times in whole seconds and
// its lower-cased extension, and the stamp a walk compares to tell an indexed file unchanged.
// Thread-safety: stateless functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct stat;

namespace lumora::sync {

// The last-write time in whole UTC seconds; absent when unreadable or before 1970.
std::optional<std::chrono::system_clock::time_point> file_modified_time(const std::filesystem::path& path);
// The creation time (birth time where the file system keeps one) in whole seconds; absent when there is none.
std::optional<std::chrono::system_clock::time_point> file_created_time(const std::filesystem::path& path);
// The text after the last dot of the name, lower-cased; absent without one (".env" has none) or when not UTF-8.
std::optional<std::string> extension_text(const std::filesystem::path& path);
// The same of a file's name (the path's last part).
std::optional<std::string> name_extension_text(std::string_view name);

// A file's identity and times as the kernel keeps them (nanoseconds), with the moment it was read for the index.
// Whole-second times and the size alone miss a rewrite of equal size within the second the file was read; these
// do not (short of one within the same tick of the kernel's clock, a few milliseconds, which its watcher reports).
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    std::int64_t read_ns = 0;  // when it was read (0: not read)

    bool operator==(const FileStamp&) const = default;
};

// The stamp of a status, with no read time.
FileStamp stamp_of(const struct stat& status);
// The stamp of the file at `path` itself (a link is not followed); absent when it cannot be examined.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);
// The stamp as stored in the `hash` column of a local file's row: "stat1:" and its fields.
std::string stamp_text(const FileStamp& stamp);
// The stored text back; absent for anything else (rows written before stamps were kept).
std::optional<FileStamp> parse_stamp(std::string_view text);
// True when a file with the `current` status is the one stamped `stored`: same identity, size and times, and, on
// a file system that keeps whole seconds, not read within two seconds of its last change (a write then could leave
// both times as they were).
bool unchanged_since(const FileStamp& stored, const FileStamp& current);

}  // namespace lumora::sync
