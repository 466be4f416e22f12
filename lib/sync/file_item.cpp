#include "sync/file_item.h"

#include <nlohmann/json.hpp>

#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "search/rrf_stage.h"

namespace lumora::sync {

namespace {

core::Json optional_value(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return *text;
}

}  // namespace

bool is_metadata_fallback_text(std::string_view text) {
    return text.find("format=metadata-fallback") != std::string_view::npos;
}

std::string path_text(const std::filesystem::path& path) { return core::repair_utf8(path.native()); }

std::optional<std::string> FileItem::embedding_text() const {
    if (!text_excerpt) return std::nullopt;
    if (text_excerpt->find("Lumora-data: format=metadata-fallback") != std::string::npos) return std::nullopt;
    if (core::trim(*text_excerpt).empty()) return std::nullopt;
    return *text_excerpt;
}

core::Json FileItem::metadata_json() const {
    // The stores read members by name; the sorted order is what the written text shows.
    core::Json metadata = core::Json::object();
    metadata["excerpt_method"] = excerpt_method;
    metadata["ext"] = optional_value(ext);
    metadata["folder"] = folder;
    metadata["hash"] = hash;
    metadata["indexing_time_ms"] = indexing_time_ms ? core::Json(*indexing_time_ms) : core::Json(nullptr);
    metadata["mime"] = optional_value(mime);
    metadata["name"] = name;
    metadata["onedrive_root"] = optional_value(onedrive_root);
    metadata["path"] = path_text(path);
    metadata["size_bytes"] = size_bytes;
    metadata["text_excerpt"] = optional_value(text_excerpt);
    return metadata;
}

std::string FileItem::source_ref() const {
    std::string ref(search::key_prefix(store::SourceType::LocalFile));
    ref += ':';
    ref += key();
    return ref;
}

}  // namespace lumora::sync
