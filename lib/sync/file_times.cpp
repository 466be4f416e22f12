#include "sync/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>

#include <fmt/format.h>

#include "core/text/case_mapping.h"
#include "core/text/utf8.h"

namespace lumora::sync {

namespace {

std::optional<std::chrono::system_clock::time_point> whole_seconds(std::int64_t seconds) {
    if (seconds < 0) return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> file_modified_time(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return whole_seconds(st.st_mtim.tv_sec);
}

std::optional<std::chrono::system_clock::time_point> file_created_time(const std::filesystem::path& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &st) != 0 || (st.stx_mask & STATX_BTIME) == 0) {
        return std::nullopt;
    }
    return whole_seconds(st.stx_btime.tv_sec);
}

std::optional<std::string> extension_text(const std::filesystem::path& path) {
    return name_extension_text(path.filename().native());
}

std::optional<std::string> name_extension_text(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    const std::string_view ext = name.substr(dot + 1);
    if (!core::is_valid_utf8(ext)) return std::nullopt;
    // Asked of every file a walk meets: ASCII (nearly every extension) without the Unicode tables.
    for (const unsigned char c : ext) {
        if (c >= 0x80) return core::to_lower(ext);
    }
    return core::ascii_lower(ext);
}

FileStamp stamp_of(const struct stat& status) {
    const auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    return FileStamp{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                     static_cast<std::int64_t>(status.st_size), ns(status.st_mtim), ns(status.st_ctim), 0};
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return stamp_of(st);
}

std::string stamp_text(const FileStamp& stamp) {
    return fmt::format("stat1:{}:{}:{}:{}:{}:{}", stamp.device, stamp.inode, stamp.size, stamp.modified_ns,
                       stamp.changed_ns, stamp.read_ns);
}

std::optional<FileStamp> parse_stamp(std::string_view text) {
    constexpr std::string_view prefix = "stat1:";
    if (!text.starts_with(prefix)) return std::nullopt;
    text.remove_prefix(prefix.size());
    FileStamp stamp;
    const auto field = [&](auto& out, bool last) {
        const auto end = last ? text.size() : text.find(':');
        if (end == std::string_view::npos || end == 0) return false;
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + end, out);
        if (ec != std::errc() || ptr != text.data() + end) return false;
        text.remove_prefix(last ? end : end + 1);
        return true;
    };
    if (!field(stamp.device, false) || !field(stamp.inode, false) || !field(stamp.size, false) ||
        !field(stamp.modified_ns, false) || !field(stamp.changed_ns, false) || !field(stamp.read_ns, true)) {
        return std::nullopt;
    }
    return stamp;
}

bool unchanged_since(const FileStamp& stored, const FileStamp& current) {
    if (stored.device != current.device || stored.inode != current.inode || stored.size != current.size ||
        stored.modified_ns != current.modified_ns || stored.changed_ns != current.changed_ns) {
        return false;
    }
    // A write gives the file both times of the clock tick it falls in; it leaves both as they were only when both
    // already were in that tick, which then began less than a tick before the read. Where the file system keeps
    // whole seconds (FAT keeps two), that tick is long enough for an edit to hide in it: such a file read within
    // two seconds of its last change is looked at again.
    constexpr std::int64_t second = 1'000'000'000;
    const bool whole_seconds = stored.modified_ns % second == 0 && stored.changed_ns % second == 0;
    return !whole_seconds || stored.read_ns - std::min(stored.modified_ns, stored.changed_ns) >= 2 * second;
}

}  // namespace lumora::sync
