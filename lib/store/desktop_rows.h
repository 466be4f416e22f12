// The typed rows of the desktop queries: the records that the mail, Teams, OneNote, file and statistics commands,
// and the library readers behind them (the Teams lists, the keyword searches, the e-mail vector scan, the
// embedding metrics), read their query results into, one record per row (see row_reader.h for the reading rules
// and for what happens to a row that cannot be read). Five records are read by column name, the others by
// position: field n from result column n, the field names being the select list's column names.
// Thread-safety: plain values; the layouts are immutable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json_fwd.h"
#include "store/row_reader.h"

namespace lumora::store {

// One mail folder with its synchronisation settings and counts (email_get_sync_config). Read by name.
struct EmailFolderConfig {
    std::string id;
    std::string display_name;
    std::optional<std::string> folder_type;
    bool sync_enabled = false;
    bool include_in_rag = false;
    std::int32_t total_count = 0;
    std::int64_t local_count = 0;
    static const RowLayout<EmailFolderConfig>& layout();
};

// One mail folder with the counts of the local store (email_get_sync_status_local). Read by name.
struct EmailFolderLocal {
    std::string id;
    std::string display_name;
    std::optional<std::string> folder_type;
    bool sync_enabled = false;
    bool include_in_rag = false;
    std::int64_t local_count = 0;
    std::int64_t emails_with_embeddings = 0;
    static const RowLayout<EmailFolderLocal>& layout();
};

// One stored e-mail (email_get_local_emails); the recipients are JSON array texts. Read by name.
struct LocalEmailRow {
    std::int64_t id = 0;
    std::string message_id;
    std::optional<std::string> subject;
    std::optional<std::string> from_name;
    std::optional<std::string> from_email;
    std::optional<std::string> to_recipients;
    std::optional<std::string> cc_recipients;
    std::optional<std::string> body_content;
    std::optional<std::string> body_preview;
    std::string received_datetime;
    std::optional<std::string> web_link;
    std::string importance;
    bool is_read = false;
    bool has_attachments = false;
    std::optional<std::string> folder_id;
    bool include_in_rag = false;
    bool has_embeddings = false;
    static const RowLayout<LocalEmailRow>& layout();
};

// One folder of the file index (get_indexed_folders_with_stats). Read by name.
struct IndexedFolderStatsRow {
    std::optional<std::string> folder;
    std::int64_t file_count = 0;
    std::optional<std::int64_t> last_modified;
    static const RowLayout<IndexedFolderStatsRow>& layout();
};

// One direct subfolder of a parent path (get_subfolders_with_stats). Read by name.
struct SubfolderStatsRow {
    std::string path;
    std::int64_t file_count = 0;
    std::optional<std::int64_t> last_modified;
    static const RowLayout<SubfolderStatsRow>& layout();
};

// One mail folder with its stored flags (email_get_sync_status). Read by position.
struct EmailFolderSyncRow {
    std::string id;
    std::string display_name;
    std::optional<std::string> folder_type;
    bool sync_enabled = false;
    bool include_in_rag = false;
    static const RowLayout<EmailFolderSyncRow>& layout();
};

// One stored chunk vector of an e-mail (email_rag_search). Read by position.
struct EmailEmbeddingRow {
    std::string content_id;
    std::string chunk_text;
    Blob vector;
    static const RowLayout<EmailEmbeddingRow>& layout();
};

// One keyword hit in an e-mail (email_fts_search, email_rag_search). Read by position.
struct EmailFtsHitRow {
    std::string message_id;
    std::optional<std::string> subject;
    std::optional<std::string> from_name;
    std::optional<std::string> from_email;
    std::string received_datetime;
    std::string chunk_text;
    std::optional<std::string> web_link;
    std::optional<std::string> folder_id;
    double score = 0.0;
    static const RowLayout<EmailFtsHitRow>& layout();
};

// One team (teams_get_teams). Read by position.
struct TeamsTeamRow {
    std::string id;
    std::string display_name;
    std::optional<std::string> description;
    bool include_in_rag = false;
    static const RowLayout<TeamsTeamRow>& layout();
};

// One channel of a team with its message counts (teams_get_teams). Read by position.
struct TeamsChannelRow {
    std::string id;
    std::string team_id;
    std::string display_name;
    std::optional<std::string> description;
    std::optional<std::string> web_url;
    bool include_in_rag = false;
    std::int64_t message_count = 0;
    std::int64_t messages_with_embeddings = 0;
    static const RowLayout<TeamsChannelRow>& layout();
};

// One chat (teams_get_chats). Read by position.
struct TeamsChatRow {
    std::string id;
    std::string chat_type;
    std::optional<std::string> topic;
    std::optional<std::string> web_url;
    bool include_in_rag = false;
    static const RowLayout<TeamsChatRow>& layout();
};

// One stored Teams message with the names of its team and channel or chat (teams_get_messages). Read by position.
struct TeamsMessageRow {
    std::string id;
    std::string source_type;
    std::string source_id;
    std::optional<std::string> team_id;
    std::optional<std::string> from_user_id;
    std::optional<std::string> from_user_name;
    std::optional<std::string> body_preview;
    std::optional<std::string> body_content;
    std::string created_date_time;
    std::optional<std::string> web_url;
    bool has_embeddings = false;
    std::string team_name;
    std::string source_name;
    static const RowLayout<TeamsMessageRow>& layout();
};

// One keyword hit in a Teams message chunk (teams_fts_search). Read by position.
struct TeamsFtsHitRow {
    std::string content_id;
    std::string chunk_text;
    double score = 0.0;
    static const RowLayout<TeamsFtsHitRow>& layout();
};

// One notebook (onenote_list_notebooks). Read by position.
struct OneNoteNotebookRow {
    std::string id;
    std::string display_name;
    std::string created_date_time;
    std::string last_modified_date_time;
    static const RowLayout<OneNoteNotebookRow>& layout();
};

// One section of a notebook (onenote_get_sections). Read by position.
struct OneNoteSectionRow {
    std::string id;
    std::string notebook_id;
    std::string display_name;
    std::string created_date_time;
    std::string last_modified_date_time;
    static const RowLayout<OneNoteSectionRow>& layout();
};

// One stored page with its notebook and section names (onenote_get_all_pages). Read by position.
struct OneNotePageRow {
    std::string id;
    std::string title;
    std::string notebook_id;
    std::string notebook_name;
    std::string section_id;
    std::string section_name;
    std::optional<std::string> content_preview;
    std::string created_date_time;
    std::string last_modified_date_time;
    std::optional<std::int64_t> rag_indexed_at;
    bool has_embeddings = false;
    std::optional<std::string> web_url;
    static const RowLayout<OneNotePageRow>& layout();
};

// One keyword hit in a OneNote page (onenote_fts_search). Read by position.
struct OneNoteFtsHitRow {
    std::string id;
    std::string title;
    std::string section_name;
    std::string notebook_name;
    std::string content_preview;
    double rank = 0.0;
    std::optional<std::string> web_url;
    static const RowLayout<OneNoteFtsHitRow>& layout();
};

// One synchronised OneDrive file (onedrive_get_files); `has_embeddings` is the stored number. Read by position.
struct OneDriveFileRow {
    std::int64_t rowid = 0;
    std::string remote_id;
    std::string name;
    std::optional<std::string> remote_path;
    std::optional<std::int64_t> size_bytes;
    std::optional<std::string> mime_type;
    std::optional<std::string> web_url;
    std::optional<std::string> parent_folder_id;
    std::string modified_at;
    std::optional<std::string> text_excerpt;
    std::optional<std::string> excerpt_method;
    std::int64_t has_embeddings = 0;
    static const RowLayout<OneDriveFileRow>& layout();
};

// One extension of the visible-files view with its number of files (get_view_stats). Read by position.
struct ExtensionCountRow {
    std::optional<std::string> ext;
    std::int64_t count = 0;
    static const RowLayout<ExtensionCountRow>& layout();
};

// Indexing and embedding metrics of one extension (get_embedding_performance_metrics). Read by position.
struct ExtensionMetricRow {
    std::string extension;
    std::int64_t count = 0;
    std::optional<double> avg_indexing_time_ms;
    std::optional<double> avg_embedding_time_ms;
    std::int64_t files_with_embeddings = 0;
    std::int64_t total_files = 0;
    static const RowLayout<ExtensionMetricRow>& layout();
};

// One folder of the file index with its number of files (get_database_stats). Read by position.
struct FolderFileCountRow {
    std::string folder;
    std::int64_t file_count = 0;
    static const RowLayout<FolderFileCountRow>& layout();
};

// The folder lists sent unchanged to the front end: the fields as keys in this order, absent values as null.
core::Json to_json(const EmailFolderConfig& folder);
core::Json to_json(const EmailFolderLocal& folder);

}  // namespace lumora::store
