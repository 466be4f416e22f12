#include "sync/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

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
    const std::string name = path.filename().native();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    if (!core::is_valid_utf8(ext)) return std::nullopt;
    return core::to_lower(ext);
}

}  // namespace lumora::sync
