// The OneNote page and OneDrive file item kinds, handed to their stores as `store::SyncItem`s, with their stored
// rows and the conversion of those rows back into items.
//
// OneNotePageItem: key the page id, title the page title ("(Sin titulo)" when empty), text the title, notebook and
// section labels and the cleaned page text. OneDriveFileItem: key the drive item id, title the file name, text the
// name, the path and the first 3000 characters of the extracted text (or, for a picture without text, its type).
//
// Thread-safety: built whole, never changed afterwards; every operation is a pure function of the fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "store/row.h"
#include "store/sync_item.h"

namespace lumora::sync {

class OneNotePageItem final : public store::SyncItem {
public:
    store::SyncItemCommon common_record;
    std::string notebook_id;
    std::string notebook_name;
    std::string section_id;
    std::string section_name;
    std::string page_title;
    std::string content;
    std::optional<std::string> content_preview;
    std::optional<std::string> web_url;
    // The page HTML as downloaded, kept for the page reader; absent for items rebuilt from stored rows.
    std::optional<std::string> html_content;

    store::SourceType source_type() const override { return store::SourceType::OneNotePage; }
    std::optional<std::string> embedding_text() const override;
    const store::SyncItemCommon& common() const override { return common_record; }
    core::Json metadata_json() const override;
    std::string_view title() const override;
    std::string source_ref() const override;
};

class OneDriveFileItem final : public store::SyncItem {
public:
    store::SyncItemCommon common_record;
    std::string name;
    std::string remote_path;
    std::optional<std::string> mime_type;
    std::optional<std::string> web_url;
    std::optional<std::string> content;  // the extracted text; only the embedding text uses it
    std::optional<std::string> text_excerpt;
    std::optional<std::string> excerpt_method;
    std::optional<std::string> parent_folder_id;
    std::int64_t size_bytes = 0;

    store::SourceType source_type() const override { return store::SourceType::OneDriveFile; }
    std::optional<std::string> embedding_text() const override;
    const store::SyncItemCommon& common() const override { return common_record; }
    core::Json metadata_json() const override;
    std::string_view title() const override { return name; }
    std::string source_ref() const override;
};

struct OneNotePageRow {
    std::string id;
    std::optional<std::string> notebook_id;
    std::optional<std::string> section_id;
    std::optional<std::string> title;
    std::optional<std::string> content;
    std::optional<std::string> content_preview;
    std::string created_date_time;
    std::string last_modified_date_time;
    std::optional<std::string> web_url;
    std::optional<bool> has_embeddings;
};

struct OneDriveFileRow {
    std::int64_t rowid = 0;
    std::string remote_id;
    std::string name;
    std::optional<std::string> remote_path;
    std::optional<std::int64_t> size_bytes;
    std::optional<std::string> mime_type;
    std::optional<std::string> parent_folder_id;
    std::optional<std::string> web_url;
    std::string modified_at;
    std::optional<std::string> text_excerpt;
    std::optional<std::string> excerpt_method;
};

core::Result<OneNotePageRow> read_onenote_page_row(const store::Row& row);
core::Result<OneDriveFileRow> read_onedrive_file_row(const store::Row& row);

// SyncError::Parse "invalid created_date_time: {}" / "invalid last_modified_date_time: {}".
core::Result<OneNotePageItem> onenote_item_from_row(OneNotePageRow row);
// SyncError::Parse "invalid modified_at: {}".
core::Result<OneDriveFileItem> onedrive_item_from_row(OneDriveFileRow row);

// jpg, jpeg, png, gif, bmp, webp, svg, ico, tiff, heic, in any letter case.
bool is_image_extension(std::string_view extension);

}  // namespace lumora::sync
