#include "setup/setup_marker.h"

#include <nlohmann/json.hpp>

#include "core/fs/atomic_file.h"
#include "core/text/time_format.h"
#include "log/error_context.h"
#include "log/logger.h"

namespace lumora::setup {

std::string setup_marker_text(std::chrono::system_clock::time_point moment) {
    // "2024-03-05T14:07:09.123Z" -> "2024-03-05 14:07:09.123 UTC"
    std::string text = core::format_rfc3339(moment, core::SecondsDigits::Auto, /*use_z=*/true);
    if (auto t = text.find('T'); t != std::string::npos) text[t] = ' ';
    if (!text.empty() && text.back() == 'Z') text.pop_back();
    text += " UTC";
    return text;
}

core::Result<core::Json> mark_setup_complete(const Folders& folders, std::chrono::system_clock::time_point now) {
    std::filesystem::path dir = TRY(folders.get_config_dir());
    TRY(io_result_context(core::write_file_atomic(dir / setup_marker_file_name, setup_marker_text(now), 0644),
                          "Failed to write setup marker"));
    log::info("initialize", "Setup marked as complete");
    return core::Json(nullptr);
}

}  // namespace lumora::setup
