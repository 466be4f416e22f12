/*
 * Makes raw path bytes printable and judges temporary files by their last name alone, so a path
 * ending in a slash never matches.
 */
#include "watch/watch_event.h"

#include "core/text/utf8.h"
#include "sync/folder_walker.h"

namespace lumora::watch {

std::string path_text(const std::filesystem::path& path) { return core::repair_utf8(path.native()); }

bool is_temp_file(std::string_view path) {
    const std::filesystem::path p(path);
    if (!p.has_filename()) return false;
    return sync::is_temporary_name(p.filename().native());
}

}  // namespace lumora::watch
