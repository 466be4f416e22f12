/*
 * Ties the columns of the desktop query results to the fields of the row records, and turns the
 * two mail-folder records into JSON for the front end. The leading flag of a layout picks the
 * matching: true is by column name, false by position, where the row_field lines have to stand in
 * the order of the select list. The layouts are const statics handed out by reference, so callers
 * share one object per record type and need no lock. A new column needs its struct field, its
 * row_field line and the query changed together.
 */
#include "store/desktop_rows.h"

#include "core/json/json_value.h"

namespace lumora::store {

// Matched by name, so the strings must equal the column names or aliases of the query, while the
// order of the lines carries no meaning. The field types come from the struct: total_count is 32
// bits wide there and local_count 64.
const RowLayout<EmailFolderConfig>& EmailFolderConfig::layout() {
    // Being local to the function, the layout is built at the first call, so code that runs during
    // static initialisation elsewhere can ask for it too. C++ guarantees that threads arriving
    // together build it once. The other layouts follow the same pattern.
    static const RowLayout<EmailFolderConfig> layout{true, {
        row_field("id", &EmailFolderConfig::id),
        row_field("display_name", &EmailFolderConfig::display_name),
        row_field("folder_type", &EmailFolderConfig::folder_type),
        row_field("sync_enabled", &EmailFolderConfig::sync_enabled),
        row_field("include_in_rag", &EmailFolderConfig::include_in_rag),
        row_field("total_count", &EmailFolderConfig::total_count),
        row_field("local_count", &EmailFolderConfig::local_count),
    }};
    return layout;
}

// Shares its first five columns with EmailFolderConfig but has no total_count and adds
// emails_with_embeddings. A computed count needs an AS alias equal to the string here, because
// SQLite does not promise a name for an unaliased expression.
const RowLayout<EmailFolderLocal>& EmailFolderLocal::layout() {
    static const RowLayout<EmailFolderLocal> layout{true, {
        row_field("id", &EmailFolderLocal::id),
        row_field("display_name", &EmailFolderLocal::display_name),
        row_field("folder_type", &EmailFolderLocal::folder_type),
        row_field("sync_enabled", &EmailFolderLocal::sync_enabled),
        row_field("include_in_rag", &EmailFolderLocal::include_in_rag),
        row_field("local_count", &EmailFolderLocal::local_count),
        row_field("emails_with_embeddings", &EmailFolderLocal::emails_with_embeddings),
    }};
    return layout;
}

// Reading by name matters most here: of the 17 columns many neighbours have the same type, such as
// from_name, from_email and the two recipient lists. Moving a column in the select list therefore
// does not shift values into the wrong field.
const RowLayout<LocalEmailRow>& LocalEmailRow::layout() {
    static const RowLayout<LocalEmailRow> layout{true, {
        row_field("id", &LocalEmailRow::id),
        row_field("message_id", &LocalEmailRow::message_id),
        row_field("subject", &LocalEmailRow::subject),
        row_field("from_name", &LocalEmailRow::from_name),
        row_field("from_email", &LocalEmailRow::from_email),
        row_field("to_recipients", &LocalEmailRow::to_recipients),
        row_field("cc_recipients", &LocalEmailRow::cc_recipients),
        row_field("body_content", &LocalEmailRow::body_content),
        row_field("body_preview", &LocalEmailRow::body_preview),
        row_field("received_datetime", &LocalEmailRow::received_datetime),
        row_field("web_link", &LocalEmailRow::web_link),
        row_field("importance", &LocalEmailRow::importance),
        row_field("is_read", &LocalEmailRow::is_read),
        row_field("has_attachments", &LocalEmailRow::has_attachments),
        row_field("folder_id", &LocalEmailRow::folder_id),
        row_field("include_in_rag", &LocalEmailRow::include_in_rag),
        row_field("has_embeddings", &LocalEmailRow::has_embeddings),
    }};
    return layout;
}

// The folder and last_modified fields are optional, so a row with NULL in either can be
// represented. An aggregate such as MAX gives NULL when it has no non-null value to work on.
const RowLayout<IndexedFolderStatsRow>& IndexedFolderStatsRow::layout() {
    static const RowLayout<IndexedFolderStatsRow> layout{true, {
        row_field("folder", &IndexedFolderStatsRow::folder),
        row_field("file_count", &IndexedFolderStatsRow::file_count),
        row_field("last_modified", &IndexedFolderStatsRow::last_modified),
    }};
    return layout;
}

// Same shape as IndexedFolderStatsRow, but the text column is called path and is not optional. A
// query written for one record does not fit the other without a changed alias.
const RowLayout<SubfolderStatsRow>& SubfolderStatsRow::layout() {
    static const RowLayout<SubfolderStatsRow> layout{true, {
        row_field("path", &SubfolderStatsRow::path),
        row_field("file_count", &SubfolderStatsRow::file_count),
        row_field("last_modified", &SubfolderStatsRow::last_modified),
    }};
    return layout;
}

// First of the layouts read by position: result column 0 goes to id and column 4 to
// include_in_rag. The names play no part in the matching, so exchanging the two flags at columns 3
// and 4 in the query would silently exchange the settings.
const RowLayout<EmailFolderSyncRow>& EmailFolderSyncRow::layout() {
    static const RowLayout<EmailFolderSyncRow> layout{false, {
        row_field("id", &EmailFolderSyncRow::id),
        row_field("display_name", &EmailFolderSyncRow::display_name),
        row_field("folder_type", &EmailFolderSyncRow::folder_type),
        row_field("sync_enabled", &EmailFolderSyncRow::sync_enabled),
        row_field("include_in_rag", &EmailFolderSyncRow::include_in_rag),
    }};
    return layout;
}

// Column 2 is taken as a Blob, the raw stored bytes. Nothing here checks its length or turns it
// into numbers; that is left to the code that uses the record.
const RowLayout<EmailEmbeddingRow>& EmailEmbeddingRow::layout() {
    static const RowLayout<EmailEmbeddingRow> layout{false, {
        row_field("content_id", &EmailEmbeddingRow::content_id),
        row_field("chunk_text", &EmailEmbeddingRow::chunk_text),
        row_field("vector", &EmailEmbeddingRow::vector),
    }};
    return layout;
}

// Nine columns, with score last at column 8. The chunk text at column 5 is required, while
// web_link and folder_id after it may be NULL, so a query that joins the mail to its chunks has to
// keep this order.
const RowLayout<EmailFtsHitRow>& EmailFtsHitRow::layout() {
    static const RowLayout<EmailFtsHitRow> layout{false, {
        row_field("message_id", &EmailFtsHitRow::message_id),
        row_field("subject", &EmailFtsHitRow::subject),
        row_field("from_name", &EmailFtsHitRow::from_name),
        row_field("from_email", &EmailFtsHitRow::from_email),
        row_field("received_datetime", &EmailFtsHitRow::received_datetime),
        row_field("chunk_text", &EmailFtsHitRow::chunk_text),
        row_field("web_link", &EmailFtsHitRow::web_link),
        row_field("folder_id", &EmailFtsHitRow::folder_id),
        row_field("score", &EmailFtsHitRow::score),
    }};
    return layout;
}

// The description sits at column 2 and the flag at column 3. TeamsChannelRow has team_id at column
// 1, which moves its description to column 3, so the two select lists cannot share a column
// prefix.
const RowLayout<TeamsTeamRow>& TeamsTeamRow::layout() {
    static const RowLayout<TeamsTeamRow> layout{false, {
        row_field("id", &TeamsTeamRow::id),
        row_field("display_name", &TeamsTeamRow::display_name),
        row_field("description", &TeamsTeamRow::description),
        row_field("include_in_rag", &TeamsTeamRow::include_in_rag),
    }};
    return layout;
}

// The counts are columns 6 and 7, the total before the embedded ones. Both are 64-bit integers, so
// a swapped select list would still read and would report more embedded messages than messages.
const RowLayout<TeamsChannelRow>& TeamsChannelRow::layout() {
    static const RowLayout<TeamsChannelRow> layout{false, {
        row_field("id", &TeamsChannelRow::id),
        row_field("team_id", &TeamsChannelRow::team_id),
        row_field("display_name", &TeamsChannelRow::display_name),
        row_field("description", &TeamsChannelRow::description),
        row_field("web_url", &TeamsChannelRow::web_url),
        row_field("include_in_rag", &TeamsChannelRow::include_in_rag),
        row_field("message_count", &TeamsChannelRow::message_count),
        row_field("messages_with_embeddings", &TeamsChannelRow::messages_with_embeddings),
    }};
    return layout;
}

// A chat has a topic where teams and channels have a display_name, and the topic may be NULL. The
// absence is passed on as an empty optional, so the caller decides what to show for such a chat.
const RowLayout<TeamsChatRow>& TeamsChatRow::layout() {
    static const RowLayout<TeamsChatRow> layout{false, {
        row_field("id", &TeamsChatRow::id),
        row_field("chat_type", &TeamsChatRow::chat_type),
        row_field("topic", &TeamsChatRow::topic),
        row_field("web_url", &TeamsChatRow::web_url),
        row_field("include_in_rag", &TeamsChatRow::include_in_rag),
    }};
    return layout;
}

// Thirteen columns. The preview (6) comes before the full body (7), the reverse of LocalEmailRow,
// and both are optional texts, so copying that order into the query would exchange them unnoticed.
// The two names at columns 11 and 12 are not optional, so the query has to supply a text even
// where a join finds no partner.
const RowLayout<TeamsMessageRow>& TeamsMessageRow::layout() {
    static const RowLayout<TeamsMessageRow> layout{false, {
        row_field("id", &TeamsMessageRow::id),
        row_field("source_type", &TeamsMessageRow::source_type),
        row_field("source_id", &TeamsMessageRow::source_id),
        row_field("team_id", &TeamsMessageRow::team_id),
        row_field("from_user_id", &TeamsMessageRow::from_user_id),
        row_field("from_user_name", &TeamsMessageRow::from_user_name),
        row_field("body_preview", &TeamsMessageRow::body_preview),
        row_field("body_content", &TeamsMessageRow::body_content),
        row_field("created_date_time", &TeamsMessageRow::created_date_time),
        row_field("web_url", &TeamsMessageRow::web_url),
        row_field("has_embeddings", &TeamsMessageRow::has_embeddings),
        row_field("team_name", &TeamsMessageRow::team_name),
        row_field("source_name", &TeamsMessageRow::source_name),
    }};
    return layout;
}

// The score is column 2 here but column 8 in EmailFtsHitRow, so the e-mail and Teams keyword
// queries need their own select lists.
const RowLayout<TeamsFtsHitRow>& TeamsFtsHitRow::layout() {
    static const RowLayout<TeamsFtsHitRow> layout{false, {
        row_field("content_id", &TeamsFtsHitRow::content_id),
        row_field("chunk_text", &TeamsFtsHitRow::chunk_text),
        row_field("score", &TeamsFtsHitRow::score),
    }};
    return layout;
}

// The creation time at column 2 comes before the modification time at column 3. Both are plain
// texts, so the order of the select list is the only thing that tells them apart.
const RowLayout<OneNoteNotebookRow>& OneNoteNotebookRow::layout() {
    static const RowLayout<OneNoteNotebookRow> layout{false, {
        row_field("id", &OneNoteNotebookRow::id),
        row_field("display_name", &OneNoteNotebookRow::display_name),
        row_field("created_date_time", &OneNoteNotebookRow::created_date_time),
        row_field("last_modified_date_time", &OneNoteNotebookRow::last_modified_date_time),
    }};
    return layout;
}

// Like a notebook, but notebook_id at column 1 pushes the name to column 2 and the times to
// columns 3 and 4.
const RowLayout<OneNoteSectionRow>& OneNoteSectionRow::layout() {
    static const RowLayout<OneNoteSectionRow> layout{false, {
        row_field("id", &OneNoteSectionRow::id),
        row_field("notebook_id", &OneNoteSectionRow::notebook_id),
        row_field("display_name", &OneNoteSectionRow::display_name),
        row_field("created_date_time", &OneNoteSectionRow::created_date_time),
        row_field("last_modified_date_time", &OneNoteSectionRow::last_modified_date_time),
    }};
    return layout;
}

// Ids and names alternate: notebook at columns 2 and 3, section at 4 and 5. The times at 7 and 8
// are texts, whereas rag_indexed_at at 9 is an optional integer, empty when the column is NULL.
const RowLayout<OneNotePageRow>& OneNotePageRow::layout() {
    static const RowLayout<OneNotePageRow> layout{false, {
        row_field("id", &OneNotePageRow::id),
        row_field("title", &OneNotePageRow::title),
        row_field("notebook_id", &OneNotePageRow::notebook_id),
        row_field("notebook_name", &OneNotePageRow::notebook_name),
        row_field("section_id", &OneNotePageRow::section_id),
        row_field("section_name", &OneNotePageRow::section_name),
        row_field("content_preview", &OneNotePageRow::content_preview),
        row_field("created_date_time", &OneNotePageRow::created_date_time),
        row_field("last_modified_date_time", &OneNotePageRow::last_modified_date_time),
        row_field("rag_indexed_at", &OneNotePageRow::rag_indexed_at),
        row_field("has_embeddings", &OneNotePageRow::has_embeddings),
        row_field("web_url", &OneNotePageRow::web_url),
    }};
    return layout;
}

// The rank is column 5 and web_url follows it, unlike the mail and Teams hits, where the score is
// the last column. Section comes before notebook here, the reverse of OneNotePageRow. The preview
// is not optional in this record.
const RowLayout<OneNoteFtsHitRow>& OneNoteFtsHitRow::layout() {
    static const RowLayout<OneNoteFtsHitRow> layout{false, {
        row_field("id", &OneNoteFtsHitRow::id),
        row_field("title", &OneNoteFtsHitRow::title),
        row_field("section_name", &OneNoteFtsHitRow::section_name),
        row_field("notebook_name", &OneNoteFtsHitRow::notebook_name),
        row_field("content_preview", &OneNoteFtsHitRow::content_preview),
        row_field("rank", &OneNoteFtsHitRow::rank),
        row_field("web_url", &OneNoteFtsHitRow::web_url),
    }};
    return layout;
}

// The first column is the integer rowid and the second the text remote_id, so the local and the
// remote key stay apart. has_embeddings at column 11 goes into a 64-bit integer, so a stored value
// other than 0 or 1 is kept as it is.
const RowLayout<OneDriveFileRow>& OneDriveFileRow::layout() {
    static const RowLayout<OneDriveFileRow> layout{false, {
        row_field("rowid", &OneDriveFileRow::rowid),
        row_field("remote_id", &OneDriveFileRow::remote_id),
        row_field("name", &OneDriveFileRow::name),
        row_field("remote_path", &OneDriveFileRow::remote_path),
        row_field("size_bytes", &OneDriveFileRow::size_bytes),
        row_field("mime_type", &OneDriveFileRow::mime_type),
        row_field("web_url", &OneDriveFileRow::web_url),
        row_field("parent_folder_id", &OneDriveFileRow::parent_folder_id),
        row_field("modified_at", &OneDriveFileRow::modified_at),
        row_field("text_excerpt", &OneDriveFileRow::text_excerpt),
        row_field("excerpt_method", &OneDriveFileRow::excerpt_method),
        row_field("has_embeddings", &OneDriveFileRow::has_embeddings),
    }};
    return layout;
}

// The extension is optional, so a group of files whose extension is NULL keeps its own row and
// count.
const RowLayout<ExtensionCountRow>& ExtensionCountRow::layout() {
    static const RowLayout<ExtensionCountRow> layout{false, {
        row_field("ext", &ExtensionCountRow::ext),
        row_field("count", &ExtensionCountRow::count),
    }};
    return layout;
}

// The averages at columns 2 and 3 are optional because SQL AVG over no non-null values gives NULL,
// which differs from a measured 0 ms. Indexing time comes before embedding time; both have the
// same type.
const RowLayout<ExtensionMetricRow>& ExtensionMetricRow::layout() {
    static const RowLayout<ExtensionMetricRow> layout{false, {
        row_field("extension", &ExtensionMetricRow::extension),
        row_field("count", &ExtensionMetricRow::count),
        row_field("avg_indexing_time_ms", &ExtensionMetricRow::avg_indexing_time_ms),
        row_field("avg_embedding_time_ms", &ExtensionMetricRow::avg_embedding_time_ms),
        row_field("files_with_embeddings", &ExtensionMetricRow::files_with_embeddings),
        row_field("total_files", &ExtensionMetricRow::total_files),
    }};
    return layout;
}

// Unlike IndexedFolderStatsRow, the folder is not optional here, so the query has to deliver a
// text in column 0.
const RowLayout<FolderFileCountRow>& FolderFileCountRow::layout() {
    static const RowLayout<FolderFileCountRow> layout{false, {
        row_field("folder", &FolderFileCountRow::folder),
        row_field("file_count", &FolderFileCountRow::file_count),
    }};
    return layout;
}

namespace {

// Keeps an absent text apart from an empty one: an empty optional becomes JSON null, an empty
// string stays "". Both arms are built as core::Json because a bare nullptr beside `*text` would
// be converted to std::string instead of becoming null.
core::Json optional_text(const std::optional<std::string>& text) { return text ? core::Json(*text) : core::Json(nullptr); }

}  // namespace

// The keys are written by hand and are not derived from layout(), so a field added to the struct
// and the layout does not reach the front end until it is added here as well.
core::Json to_json(const EmailFolderConfig& folder) {
    core::Json out = core::Json::object();
    out["id"] = folder.id;
    out["display_name"] = folder.display_name;
    // The only field of this record that can become null; a missing folder type still leaves its
    // key in the object.
    out["folder_type"] = optional_text(folder.folder_type);
    out["sync_enabled"] = folder.sync_enabled;
    out["include_in_rag"] = folder.include_in_rag;
    out["total_count"] = folder.total_count;
    out["local_count"] = folder.local_count;
    return out;
}

// Repeats the shared keys of the EmailFolderConfig overload, so a renamed key has to be changed in
// both. There is no total_count key here.
core::Json to_json(const EmailFolderLocal& folder) {
    core::Json out = core::Json::object();
    out["id"] = folder.id;
    out["display_name"] = folder.display_name;
    out["folder_type"] = optional_text(folder.folder_type);
    out["sync_enabled"] = folder.sync_enabled;
    out["include_in_rag"] = folder.include_in_rag;
    out["local_count"] = folder.local_count;
    // Has no counterpart in the EmailFolderConfig object.
    out["emails_with_embeddings"] = folder.emails_with_embeddings;
    return out;
}

}  // namespace lumora::store
