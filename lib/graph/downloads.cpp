#include "graph/downloads.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <system_error>

#include "core/fs/atomic_file.h"
#include "core/fs/own_file.h"
#include "graph/url_text.h"

namespace lumora::graph {

namespace {

bool visible_ascii(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

// Letters, digits, '-', '_' and '.' kept; everything else (separators, control characters, quotes) becomes '_'.
std::string safe_part(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        const bool keep = std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c >= 0x80;
        out.push_back(keep && c != '/' ? static_cast<char>(c) : '_');
    }
    // No "..": a name made only of dots would climb out of the folder.
    for (std::size_t at = out.find(".."); at != std::string::npos; at = out.find("..")) out.replace(at, 2, "_.");
    return out;
}

}  // namespace

core::Result<GraphBytes> download_hosted_content(const GraphClient& client, std::string_view url) {
    auto bytes = TRY(client.fetch_bytes(GraphRequest::get(std::string(url)).with_accept(std::nullopt).without_retry()));
    if (!visible_ascii(bytes.content_type)) bytes.content_type = "image/png";
    return bytes;
}

core::Result<std::string> download_drive_item(const GraphClient& client, std::string_view item_id) {
    auto bytes = TRY(client.fetch_bytes(GraphRequest::get(fmt::format("/me/drive/items/{}/content", encode_component(item_id)))
                                            .with_accept(std::nullopt)
                                            .without_retry()));
    return std::move(bytes.bytes);
}

TemporaryDownload::~TemporaryDownload() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

std::string context_file_name(std::string_view item_id, std::string_view file_name) {
    // The id by a short digest: ids run long, and the file's atomic write adds its own suffix to the name, which
    // must stay under the file system's 255 bytes.
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (const unsigned char c : item_id) hash = (hash ^ c) * 1099511628211ULL;
    const std::string prefix = fmt::format("ctx_{:016x}_", hash);
    std::string stem = safe_part(file_name);
    // The extension is kept whole: the readers go by it.
    std::string ext;
    if (const auto dot = stem.rfind('.'); dot != std::string::npos && dot > 0 && stem.size() - dot <= 16) {
        ext = stem.substr(dot);
        stem.resize(dot);
    }
    const std::size_t room = context_name_bytes - prefix.size() - ext.size();
    if (stem.size() > room) {
        // Cut before a character's first byte, never inside one.
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.resize(cut);
    }
    return prefix + stem + ext;
}

core::Result<TemporaryDownload> download_context_item_file(const GraphClient& client, std::string_view item_id,
                                                           std::string_view file_name,
                                                           const std::filesystem::path& folder) {
    // The download folder lies in the data folder and is reached without a link planted there.
    if (auto made = core::make_own_folder(folder.parent_path(), folder, 0700); !made) {
        return core::fail(make_error(GraphError::Io, fmt::format("Failed to create {}: {}", folder.string(),
                                                                 made.error().message())));
    }
    ::chmod(folder.c_str(), 0700);
    const std::filesystem::path target = folder / context_file_name(item_id, file_name);
    // The name is sanitised, so this holds; checked anyway because the file is written with user data.
    if (target.parent_path() != folder) {
        return core::fail(make_error(GraphError::Refused, "Refusing a file name outside the download folder"));
    }
    auto bytes = TRY(download_drive_item(client, item_id));
    TemporaryDownload file(target);
    // Replaces whatever has the name, a link or FIFO planted there included, without writing through it.
    if (auto written = core::write_file_atomic(target, bytes, 0600); !written) {
        return core::fail(make_error(GraphError::Io, fmt::format("Failed to write {}: {}", target.string(),
                                                                 written.error().message())));
    }
    return file;
}

}  // namespace lumora::graph
