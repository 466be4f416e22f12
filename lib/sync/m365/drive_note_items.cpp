/*
 * Turns stored OneNote page and OneDrive file rows into sync items, and items into the text,
 * metadata and references the index uses. A row is first read column by column into a plain row
 * struct, then converted into an item; the conversion fails with a parse error when a time it
 * needs cannot be read. The item then builds its embedding text, its JSON metadata and a reference
 * made of the source's search prefix and the item key. A OneDrive file that has neither content
 * nor an image extension yields no embedding text.
 */
#include "sync/m365/drive_note_items.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text/utf8.h"
#include "search/rrf_stage.h"
#include "sync/m365/item_text.h"
#include "sync/sync_contract.h"

namespace lumora::sync {

namespace {

// Counted with core::char_count and cut with core::first_chars, so the limit is in characters, not
// bytes.
constexpr std::size_t max_drive_text_chars = 3000;

// Changes A to Z only and does not depend on the locale; other bytes, such as those of UTF-8
// sequences, pass through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Expects the extension without its dot and in any case: "PNG" matches, ".png" does not.
bool is_image_extension(std::string_view extension) {
    std::string lower;
    for (char c : extension) lower.push_back(ascii_lower(c));
    for (std::string_view image : {"jpg", "jpeg", "png", "gif", "bmp", "webp", "svg", "ico", "tiff", "heic"}) {
        if (lower == image) return true;
    }
    return false;
}

// ---- OneNote page

std::optional<std::string> OneNotePageItem::embedding_text() const {
    // The notebook and section lines are added even when their names are empty, so a page always
    // has some text to embed. A page titled Plan in notebook Work, section Q1, with no body gives
    // "Titulo: Plan", "Libreta: Work" and "Seccion: Q1", separated by blank lines.
    std::vector<std::string> lines;
    if (!page_title.empty()) lines.push_back("Titulo: " + page_title);
    lines.push_back("Libreta: " + notebook_name);
    lines.push_back("Seccion: " + section_name);
    // Tested after the markup is stripped, so a body that consists of tags alone adds no empty
    // paragraph.
    if (auto text = strip_html_markup(content); !text.empty()) lines.push_back(std::move(text));
    return fmt::format("{}", fmt::join(lines, "\n\n"));
}

core::Json OneNotePageItem::metadata_json() const {
    core::Json m = core::Json::object();
    // The page body goes in unstripped, unlike in embedding_text, and as a string even when empty.
    m["content"] = content;
    m["content_preview"] = json_text_or_null(content_preview);
    m["created_date_time"] = item_time_text(common_record.created_at);
    m["deleted_locally"] = common_record.deleted_locally;
    m["html_content"] = json_text_or_null(html_content);
    m["ignored"] = common_record.ignored;
    m["last_modified_date_time"] = item_time_text(common_record.modified_at);
    m["notebook_id"] = notebook_id;
    m["notebook_name"] = notebook_name;
    m["page_id"] = common_record.key;
    m["section_id"] = section_id;
    m["section_name"] = section_name;
    m["title"] = page_title;
    m["web_url"] = json_text_or_null(web_url);
    return m;
}

// The view points into page_title unless the fixed fallback is returned, so it must not outlive
// the item or a change of its title.
std::string_view OneNotePageItem::title() const {
    if (page_title.empty()) return "(Sin titulo)";
    return page_title;
}

std::string OneNotePageItem::source_ref() const {
    // The prefix is taken from the search code rather than spelled here, so references and search
    // keys cannot drift apart.
    return fmt::format("{}:{}", search::key_prefix(store::SourceType::OneNotePage), key());
}

// ---- OneDrive file

std::optional<std::string> OneDriveFileItem::embedding_text() const {
    std::vector<std::string> lines;
    lines.push_back("Archivo: " + name);
    lines.push_back("Ubicacion: OneDrive" + remote_path);
    // Unset and empty content are treated alike: both fall to the image check below.
    if (content && !content->empty()) {
        // Exactly 3000 characters are kept whole; 3001 become the first 3000 followed by "...", so
        // the result can be three characters longer than the limit.
        if (core::char_count(*content) > max_drive_text_chars) {
            lines.push_back(std::string(core::first_chars(*content, max_drive_text_chars)) + "...");
        } else {
            lines.push_back(*content);
        }
    } else {
        const auto dot = name.rfind('.');
        // "photo.png" gives "png" and "a.tar.gz" gives "gz". A name without a dot is taken whole,
        // so a file called just "png" counts as an image; a name ending in a dot gives an empty
        // extension, which matches nothing.
        const std::string_view extension = dot == std::string::npos ? std::string_view(name)
                                                                     : std::string_view(name).substr(dot + 1);
        // An image is still embedded by its name, place and type, which lets it be found without
        // text; any other file without content has no embedding text.
        if (!is_image_extension(extension)) return std::nullopt;
        if (mime_type) lines.push_back("Tipo: " + *mime_type);
    }
    return fmt::format("{}", fmt::join(lines, "\n\n"));
}

core::Json OneDriveFileItem::metadata_json() const {
    core::Json m = core::Json::object();
    m["created_at"] = item_time_text(common_record.created_at);
    m["deleted_locally"] = common_record.deleted_locally;
    m["excerpt_method"] = json_text_or_null(excerpt_method);
    m["ignored"] = common_record.ignored;
    m["mime_type"] = json_text_or_null(mime_type);
    m["modified_at"] = item_time_text(common_record.modified_at);
    m["name"] = name;
    m["parent_folder_id"] = json_text_or_null(parent_folder_id);
    m["remote_id"] = common_record.key;
    m["remote_path"] = remote_path;
    m["size_bytes"] = size_bytes;
    m["text_excerpt"] = json_text_or_null(text_excerpt);
    m["web_url"] = json_text_or_null(web_url);
    return m;
}

std::string OneDriveFileItem::source_ref() const {
    return fmt::format("{}:{}", search::key_prefix(store::SourceType::OneDriveFile), key());
}

// ---- Stored rows

core::Result<OneNotePageRow> read_onenote_page_row(const store::Row& row) {
    OneNotePageRow r;
    r.id = TRY(row.get<std::string>("id"));
    r.notebook_id = TRY(row.get<std::optional<std::string>>("notebook_id"));
    r.section_id = TRY(row.get<std::optional<std::string>>("section_id"));
    r.title = TRY(row.get<std::optional<std::string>>("title"));
    r.content = TRY(row.get<std::optional<std::string>>("content"));
    r.content_preview = TRY(row.get<std::optional<std::string>>("content_preview"));
    // A null time becomes an empty string here; whether that is acceptable is left to
    // read_item_time in onenote_item_from_row.
    r.created_date_time = TRY(row.get<std::optional<std::string>>("created_date_time")).value_or("");
    r.last_modified_date_time = TRY(row.get<std::optional<std::string>>("last_modified_date_time")).value_or("");
    r.web_url = TRY(row.get<std::optional<std::string>>("web_url"));
    r.has_embeddings = TRY(row.get<std::optional<bool>>("has_embeddings"));
    return r;
}

core::Result<OneDriveFileRow> read_onedrive_file_row(const store::Row& row) {
    OneDriveFileRow r;
    // The row id travels along because onedrive_item_from_row puts it into the item's is_update.
    r.rowid = TRY(row.get<std::int64_t>("rowid"));
    r.remote_id = TRY(row.get<std::string>("remote_id"));
    r.name = TRY(row.get<std::optional<std::string>>("name")).value_or("");
    r.remote_path = TRY(row.get<std::optional<std::string>>("remote_path"));
    r.size_bytes = TRY(row.get<std::optional<std::int64_t>>("size_bytes"));
    r.mime_type = TRY(row.get<std::optional<std::string>>("mime_type"));
    r.parent_folder_id = TRY(row.get<std::optional<std::string>>("parent_folder_id"));
    r.web_url = TRY(row.get<std::optional<std::string>>("web_url"));
    r.modified_at = TRY(row.get<std::optional<std::string>>("modified_at")).value_or("");
    r.text_excerpt = TRY(row.get<std::optional<std::string>>("text_excerpt"));
    r.excerpt_method = TRY(row.get<std::optional<std::string>>("excerpt_method"));
    return r;
}

core::Result<OneNotePageItem> onenote_item_from_row(OneNotePageRow row) {
    // Both times are parsed before anything is moved out of the row, so a bad time fails the
    // conversion before an item is begun.
    const auto created = read_item_time(row.created_date_time);
    if (!created) return core::fail(sync_parse_error("invalid created_date_time: " + created.error().message()));
    const auto modified = read_item_time(row.last_modified_date_time);
    if (!modified) {
        return core::fail(sync_parse_error("invalid last_modified_date_time: " + modified.error().message()));
    }
    OneNotePageItem item;
    // Copied once because the section serves both as the item's parent and as its section_id; a
    // page without a section gets an empty string in both.
    const std::string section = row.section_id.value_or("");
    item.common_record = store::SyncItemCommon{.is_update = std::nullopt,
                                               .key = std::move(row.id),
                                               .parent = section,
                                               .location = "",
                                               .created_at = *created,
                                               .modified_at = *modified,
                                               .extra_time = std::nullopt,
                                               .deleted_locally = false,
                                               .ignored = false,
                                               .source_type = store::SourceType::OneNotePage};
    item.notebook_id = row.notebook_id.value_or("");
    item.section_id = section;
    item.page_title = row.title.value_or("");
    item.content = row.content.value_or("");
    item.content_preview = std::move(row.content_preview);
    item.web_url = std::move(row.web_url);
    return item;
}

core::Result<OneDriveFileItem> onedrive_item_from_row(OneDriveFileRow row) {
    const auto modified = read_item_time(row.modified_at);
    if (!modified) return core::fail(sync_parse_error("invalid modified_at: " + modified.error().message()));
    OneDriveFileItem item;
    // The row has no creation time, so the modification time fills both fields. The location puts
    // a colon before the path: "/Docs" becomes "OneDrive:/Docs", whereas embedding_text writes
    // "OneDrive/Docs".
    item.common_record = store::SyncItemCommon{.is_update = row.rowid,
                                               .key = std::move(row.remote_id),
                                               .parent = row.parent_folder_id.value_or(""),
                                               .location = "OneDrive:" + row.remote_path.value_or(""),
                                               .created_at = *modified,
                                               .modified_at = *modified,
                                               .extra_time = std::nullopt,
                                               .deleted_locally = false,
                                               .ignored = false,
                                               .source_type = store::SourceType::OneDriveFile};
    item.name = std::move(row.name);
    // Copied rather than moved, like the use in location above; a null path becomes empty in both
    // places.
    item.remote_path = row.remote_path.value_or("");
    item.mime_type = std::move(row.mime_type);
    item.web_url = std::move(row.web_url);
    // The stored excerpt goes to text_excerpt, which metadata_json reports; embedding_text reads
    // content instead, and this function does not set that.
    item.text_excerpt = std::move(row.text_excerpt);
    item.excerpt_method = std::move(row.excerpt_method);
    item.parent_folder_id = std::move(row.parent_folder_id);
    // An unknown size is stored as 0, so the item cannot tell it from an empty file.
    item.size_bytes = row.size_bytes.value_or(0);
    return item;
}

}  // namespace lumora::sync
