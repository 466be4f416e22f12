// FileItem: the synchronised record of one local file, handed to the files store as a `store::SyncItem`. Its key is
// the path, its title the file name, its embedding text the excerpt unless that is blank or a metadata-only
// stand-in, and its metadata the eleven members the files store reads by name.
//
// Thread-safety: built whole, never changed afterwards; every operation is a pure function of the fields.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "store/sync_item.h"

namespace lumora::sync {

class FileItem final : public store::SyncItem {
public:
    store::SyncItemCommon common_record;
    std::filesystem::path path;
    std::string name;
    std::optional<std::string> ext;
    std::uint64_t size_bytes = 0;
    std::optional<std::string> mime;
    std::string folder;
    std::optional<std::string> onedrive_root;
    std::string hash;
    std::optional<std::string> text_excerpt;
    std::string excerpt_method;
    std::optional<std::int64_t> indexing_time_ms;

    store::SourceType source_type() const override { return store::SourceType::LocalFile; }
    std::optional<std::string> embedding_text() const override;
    const store::SyncItemCommon& common() const override { return common_record; }
    core::Json metadata_json() const override;
    std::string_view title() const override { return name; }
    std::string source_ref() const override;
};

// The marker of an extraction result that only describes the file (a scan without a text layer).
bool is_metadata_fallback_text(std::string_view text);

// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace lumora::sync
