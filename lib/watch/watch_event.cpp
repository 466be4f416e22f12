#include "watch/watch_event.h"

#include <array>

#include "core/text/case_mapping.h"
#include "core/text/utf8.h"

namespace lumora::watch {

namespace {

std::string lower(std::string_view text) { return core::ascii_lower(text); }

constexpr std::array<std::string_view, 13> kTempEndings = {
    ".tmp", ".temp", "~", ".swp", ".swo", ".swn", ".ds_store", ".localized", "thumbs.db", "desktop.ini",
    ".crdownload", ".download", ".part"};
constexpr std::array<std::string_view, 2> kTempBeginnings = {".~", "~$"};

}  // namespace

std::string path_text(const std::filesystem::path& path) { return core::repair_utf8(path.native()); }

bool is_temp_file(std::string_view path) {
    const std::filesystem::path p(path);
    if (!p.has_filename()) return false;
    const std::string name = p.filename().native();
    if (name == "." || name == "..") return false;
    // The lists are ASCII, so folding ASCII letters is enough to ignore case.
    const std::string folded = lower(core::repair_utf8(name));
    for (const auto ending : kTempEndings) {
        if (folded.ends_with(ending)) return true;
    }
    for (const auto beginning : kTempBeginnings) {
        if (folded.starts_with(beginning)) return true;
    }
    return false;
}

}  // namespace lumora::watch
