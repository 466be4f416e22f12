// The OneNote view's commands over the stored notebooks, sections and pages: the lists and statistics, the
// notebooks fetched from Graph, keyword and hybrid page search, page content for the page view, the sync settings,
// citation checks and page links. The work itself lives in lib/onenote; the handlers read their arguments, take
// the session token where Graph is asked, and shape the answers. The stored notebook, section and page lists are
// queried here and read through their row records, so one damaged row is left out (and logged) instead of
// failing or blanking the list.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "commands/command_registry.h"
#include "commands/config_access.h"
#include "commands/graph_command_support.h"
#include "commands/onenote_commands_support.h"
#include "embeddings/chunk_tokenizer.h"
#include "files/desktop_opener.h"
#include "graph/downloads.h"
#include "graph/graph_requests.h"
#include "log/logger.h"
#include "onenote/onenote_error.h"
#include "onenote/onenote_search.h"
#include "onenote/page_display.h"
#include "onenote/page_index.h"
#include "onenote/page_store.h"
#include "search/hybrid_search.h"
#include "store/desktop_rows.h"
#include "sync/m365/onenote_provider.h"

namespace lumora::commands {

namespace onenote_support {

// The returned pointer is borrowed from the context and is non-null on success, so handlers
// dereference it twice (**db) without another check. The handlers here that use the store call
// this before anything else, so a missing pool ends the command before a token is taken or a
// setting is saved.
std::expected<store::DbPool*, std::string> database(CommandContext& context, std::string_view command) {
    if (context.db == nullptr) return std::unexpected(state_not_managed("state", command));
    return context.db;
}

// Nothing comes back when there is no search object, no generator on it, or the tokenizer cannot
// be had. Only the last case is logged as an error, and the order of the first test matters
// because the generator is reached through the search pointer.
std::optional<onenote::PageEmbedder> page_embedder(CommandContext& context) {
    if (!context.search || !context.search->generator()) return std::nullopt;
    auto tokenizer = embeddings::Cl100kTokenizer::installed();
    if (!tokenizer) {
        log::error(onenote::log_module, fmt::format("Chunker initialization failed: {}", tokenizer.error().message()));
        return std::nullopt;
    }
    // The tokenizer is moved in, while the generator is the one the search object already hands
    // out, so page vectors and search share the same generator.
    return onenote::PageEmbedder{std::move(*tokenizer), context.search->generator()};
}

// Picks the Graph address in a fixed order: the context's own address if set, then the process
// options, then the default of GraphClientOptions when those options cannot be read. It therefore
// has no failure path, and the page renderer is given an origin even if the options are bad.
std::string graph_origin(CommandContext& context) {
    if (context.graph_url) return onenote::origin_of(*context.graph_url);
    auto options = graph::GraphClient::options_for_process();
    return onenote::origin_of(options ? options->base_url : graph::GraphClientOptions{}.base_url);
}

}  // namespace onenote_support

namespace {

using onenote_support::database;

struct NotebookIdArgs {
    std::string notebook_id;
};
// The record is a function-local static: built on the first call, thread-safe by the language's
// rules, and valid for the rest of the process, which is why a reference may be returned. The JSON
// key is the camel-case notebookId, not the member's name. The other argument records below are
// built the same way.
const core::json::Record<NotebookIdArgs>& json_record(core::json::Tag<NotebookIdArgs>) {
    static const core::json::Record<NotebookIdArgs> record("NotebookIdArgs",
                                                           core::json::field("notebookId", &NotebookIdArgs::notebook_id));
    return record;
}

// Shared by the keyword and the hybrid search commands, so a change to its key changes both.
struct QueryArgs {
    std::string query;
};
const core::json::Record<QueryArgs>& json_record(core::json::Tag<QueryArgs>) {
    static const core::json::Record<QueryArgs> record("QueryArgs", core::json::field("query", &QueryArgs::query));
    return record;
}

// Shared by onenote_get_page_content and onenote_open_page.
struct PageIdArgs {
    std::string page_id;
};
const core::json::Record<PageIdArgs>& json_record(core::json::Tag<PageIdArgs>) {
    static const core::json::Record<PageIdArgs> record("PageIdArgs", core::json::field("pageId", &PageIdArgs::page_id));
    return record;
}

struct PageIdsArgs {
    std::vector<std::string> page_ids;
};
const core::json::Record<PageIdsArgs>& json_record(core::json::Tag<PageIdsArgs>) {
    static const core::json::Record<PageIdsArgs> record("PageIdsArgs", core::json::field("pageIds", &PageIdsArgs::page_ids));
    return record;
}

// Unsigned here, whereas the store lookup takes a signed 64-bit number; onenote_get_page_id checks
// the range before it converts.
struct NoteIdArgs {
    std::uint64_t note_id = 0;
};
const core::json::Record<NoteIdArgs>& json_record(core::json::Tag<NoteIdArgs>) {
    static const core::json::Record<NoteIdArgs> record("NoteIdArgs", core::json::field("noteId", &NoteIdArgs::note_id));
    return record;
}

// Absent and empty differ for notebooks: an absent list falls back to the enabled notebooks of the
// settings, while an empty one asks for no notebook filter at all. For sections both mean no
// filter.
struct PageFilterArgs {
    std::optional<std::vector<std::string>> notebook_ids;
    std::optional<std::vector<std::string>> section_ids;
};
const core::json::Record<PageFilterArgs>& json_record(core::json::Tag<PageFilterArgs>) {
    static const core::json::Record<PageFilterArgs> record(
        "PageFilterArgs", core::json::field("notebookIds", &PageFilterArgs::notebook_ids),
        core::json::field("sectionIds", &PageFilterArgs::section_ids));
    return record;
}

// The settings as the page sends them: all six keys required, and the names of the notebooks said to be gone
// when the user chose again (the page sends them left out; absent: kept as stored).
struct OneNoteSettings {
    // Both numbers arrive unsigned and are stored signed, so onenote_update_sync_config has to cap
    // them before the cast.
    std::uint32_t history_days = 0;
    std::uint32_t sync_interval_minutes = 0;
    bool include_shared = false;
    bool include_images = false;
    bool include_attachments = false;
    std::vector<std::string> enabled_notebook_ids;
    // Absent leaves the stored names alone; present but empty removes them all, since no stored
    // name is then found in it.
    std::optional<std::vector<std::string>> gone_notebooks;
};
// These keys are snake case, unlike the camel-case argument keys above, and match the ones
// settings_json writes, so an answer of onenote_get_sync_config can be sent back as it stands.
const core::json::Record<OneNoteSettings>& json_record(core::json::Tag<OneNoteSettings>) {
    using core::json::field;
    static const core::json::Record<OneNoteSettings> record(
        "OneNoteSyncConfig", field("history_days", &OneNoteSettings::history_days),
        field("sync_interval_minutes", &OneNoteSettings::sync_interval_minutes),
        field("include_shared", &OneNoteSettings::include_shared),
        field("include_images", &OneNoteSettings::include_images),
        field("include_attachments", &OneNoteSettings::include_attachments),
        field("enabled_notebook_ids", &OneNoteSettings::enabled_notebook_ids),
        field("gone_notebooks", &OneNoteSettings::gone_notebooks).skip_if_absent());
    return record;
}

// The settings are nested under a "config" key rather than being the argument object themselves.
struct UpdateSyncConfigArgs {
    OneNoteSettings config;
};
const core::json::Record<UpdateSyncConfigArgs>& json_record(core::json::Tag<UpdateSyncConfigArgs>) {
    static const core::json::Record<UpdateSyncConfigArgs> record(
        "UpdateOneNoteSyncConfigArgs", core::json::field("config", &UpdateSyncConfigArgs::config));
    return record;
}


// Builds the inside of an SQL IN list: a count of 3 gives "?, ?, ?", and 0 gives an empty string.
// stored_pages calls it only for non-empty lists and must bind exactly as many values as it asked
// for here.
std::string placeholders(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += i > 0 ? ", ?" : "?";
    return out;
}

// Keeps a missing value apart from an empty one: no value becomes JSON null, while an empty string
// stays "".
core::Json text_or_null(const std::optional<std::string>& value) {
    return value ? core::Json(*value) : core::Json(nullptr);
}

// The failure of a stored list as the page receives it, logged with what was being read.
std::unexpected<std::string> stored_list_failure(std::string_view what, const core::Error& error) {
    // The log names the list and the page does not see it: for "sections" the log reads "Failed to
    // fetch sections: ..." and the page receives "Database error: ..." with the same message.
    log::error(onenote::log_module, fmt::format("Failed to fetch {}: {}", what, error.message()));
    return std::unexpected(fmt::format("Database error: {}", error.message()));
}

// TRY returns early if no connection can be had, so a failed acquire and a failed query reach the
// handler through the same Result and need only one error branch there. The selected columns must
// go on matching what the row layout reads.
core::Result<std::vector<store::OneNoteNotebookRow>> stored_notebooks(store::DbPool& pool) {
    auto connection = TRY(pool.acquire());
    return store::read_rows(*connection, store::OneNoteNotebookRow::layout(),
                          "SELECT id, display_name, created_date_time, last_modified_date_time FROM "
                          "onenote_notebooks ORDER BY display_name ASC",
                          {}, "onenote_list_notebooks");
}

// An identifier with no stored sections is not an error; the result is an empty list and the page
// gets an empty array.
core::Result<std::vector<store::OneNoteSectionRow>> stored_sections(store::DbPool& pool, std::string_view notebook_id) {
    auto connection = TRY(pool.acquire());
    const store::Param params[] = {std::string(notebook_id)};
    return store::read_rows(*connection, store::OneNoteSectionRow::layout(),
                          "SELECT id, notebook_id, display_name, created_date_time, last_modified_date_time "
                          "FROM onenote_sections WHERE notebook_id = ? ORDER BY display_name ASC",
                          params, "onenote_get_sections");
}

// The pages whose notebook and section rows are both stored, newest modification first; an empty filter narrows
// nothing. Every identifier is bound.
core::Result<std::vector<store::OneNotePageRow>> stored_pages(store::DbPool& pool,
                                                            std::span<const std::string> notebook_ids,
                                                            std::span<const std::string> section_ids) {
    // The inner joins drop a page whose notebook or section row is missing, and COALESCE turns a
    // null embedding flag into 0. The constant condition WHERE 1=1 lets either filter be appended
    // as "AND ..." without knowing whether it is the first.
    std::string sql =
        "SELECT\np.id,\np.title,\np.notebook_id,\nn.display_name as notebook_name,\np.section_id,\ns.display_name as "
        "section_name,\np.content_preview,\np.created_date_time,\np.last_modified_date_time,\np.rag_indexed_at,\n"
        "COALESCE(p.has_embeddings, 0) as has_embeddings,\np.web_url\nFROM onenote_pages p\nINNER JOIN "
        "onenote_notebooks n ON p.notebook_id = n.id\nINNER JOIN onenote_sections s ON p.section_id = s.id\nWHERE 1=1";
    // Counts filters, not identifiers, and serves only the debug line below.
    int conditions = 0;
    std::vector<store::Param> params;
    // Values are appended in the same order as their placeholders, notebooks before sections. With
    // notebooks n1 and n2 and section s1 the text gains "IN (?, ?)" and then "IN (?)", and the
    // parameters are n1, n2, s1. Swapping one part without the other would bind section
    // identifiers to the notebook column.
    if (!notebook_ids.empty()) {
        sql += fmt::format("\nAND p.notebook_id IN ({})", placeholders(notebook_ids.size()));
        for (const auto& id : notebook_ids) params.emplace_back(id);
        ++conditions;
    }
    // The two filters are joined by AND, so a section that lies outside the chosen notebooks
    // yields no pages rather than widening the list.
    if (!section_ids.empty()) {
        sql += fmt::format("\nAND p.section_id IN ({})", placeholders(section_ids.size()));
        for (const auto& id : section_ids) params.emplace_back(id);
        ++conditions;
    }
    sql += "\nORDER BY p.last_modified_date_time DESC";
    log::debug(onenote::log_module, fmt::format("Executing query with {} WHERE conditions", conditions));
    // Taken only once the statement is complete, so no pooled connection is held while the text
    // and parameters are put together.
    auto connection = TRY(pool.acquire());
    return store::read_rows(*connection, store::OneNotePageRow::layout(), sql, params, "onenote_get_all_pages");
}

// Reads only what is stored and never asks Graph; onenote_fetch_notebooks is the command that
// brings in new rows. An empty table gives an empty array, not an error.
CommandResult onenote_list_notebooks(CommandContext& context, const core::Json&) {
    auto db = database(context, "onenote_list_notebooks");
    if (!db) return std::unexpected(db.error());
    log::info(onenote::log_module, "Listing OneNote notebooks for sidebar");
    const auto rows = stored_notebooks(**db);
    if (!rows) return stored_list_failure("notebooks", rows.error());
    core::Json out = core::Json::array();
    for (const auto& row : *rows) {
        out.push_back(core::Json{{"id", row.id},
                                 {"display_name", row.display_name},
                                 {"created_date_time", row.created_date_time},
                                 {"last_modified_date_time", row.last_modified_date_time}});
    }
    log::info(onenote::log_module, fmt::format("Retrieved {} notebooks", out.size()));
    return out;
}

// Goes from token to client to Graph listing, and stops with an error text at the first of these
// that fails. Nothing is written to the store until the whole listing has arrived, so a failed
// fetch leaves the stored notebooks as they were.
CommandResult onenote_fetch_notebooks(CommandContext& context, const core::Json&) {
    auto db = database(context, "onenote_fetch_notebooks");
    if (!db) return std::unexpected(db.error());
    log::info(onenote::log_module, "Fetching notebooks from Microsoft Graph API");
    // Read before the token and handed on with the client. The other way round, a token obtained
    // earlier could be paired with a fence read after the account had changed.
    const auto fence = graph::AccountFence::current();
    auto token = graph_support::access_token(context, "onenote_fetch_notebooks");
    if (!token) {
        log::error(onenote::log_module, fmt::format("Failed to get access token: {}", token.error()));
        return std::unexpected(token.error());
    }
    auto client = graph_support::client_for_token(context, std::move(*token), fence);
    if (!client) return std::unexpected(client.error());
    auto notebooks = graph::list_notebooks(*client);
    if (!notebooks) {
        log::error(onenote::log_module,
                   fmt::format("Failed to fetch notebooks from Graph API: {}", notebooks.error().message()));
        return std::unexpected(fmt::format("Failed to fetch notebooks: {}", notebooks.error().message()));
    }
    // Read once before the loop, so all notebooks of one fetch are stored with the same time.
    const std::int64_t now = unix_now(context);
    core::Json out = core::Json::array();
    for (const auto& notebook : *notebooks) {
        (void)onenote::upsert_notebook(**db, client->fence(), notebook, now);
        // The answer is built from what Graph returned, not from the stored rows, so a notebook is
        // listed whatever came of its upsert.
        out.push_back(onenote::notebook_json(notebook));
    }
    log::info(onenote::log_module, fmt::format("Fetched and upserted {} notebooks", out.size()));
    return out;
}

// The notebook identifier is not checked for existence: an unknown one gives an empty array, the
// same as a notebook without sections.
CommandResult onenote_get_sections(CommandContext& context, const NotebookIdArgs& args) {
    auto db = database(context, "onenote_get_sections");
    if (!db) return std::unexpected(db.error());
    log::info(onenote::log_module, fmt::format("Getting sections for notebook: {}", args.notebook_id));
    const auto rows = stored_sections(**db, args.notebook_id);
    if (!rows) return stored_list_failure("sections", rows.error());
    core::Json out = core::Json::array();
    for (const auto& row : *rows) {
        out.push_back(core::Json{{"id", row.id},
                                 {"notebook_id", row.notebook_id},
                                 {"display_name", row.display_name},
                                 {"created_date_time", row.created_date_time},
                                 {"last_modified_date_time", row.last_modified_date_time}});
    }
    log::info(onenote::log_module,
              fmt::format("Retrieved {} sections for notebook {}", out.size(), args.notebook_id));
    return out;
}

// Answers with the count that the rebuild reports, as a bare JSON number.
CommandResult onenote_rebuild_fts_index(CommandContext& context, const core::Json&) {
    auto db = database(context, "onenote_rebuild_fts_index");
    if (!db) return std::unexpected(db.error());
    log::info("onenote_rebuild_fts_index", "Rebuilding FTS index for existing embeddings");
    auto count = onenote::rebuild_onenote_fts_entries(**db);
    if (!count) return error_text(count.error());
    return core::Json(*count);
}

// Both search commands shape their matches here, so the page can read either answer with the same
// code. The order of the matches is kept.
core::Json results_json(const std::vector<onenote::OneNotePageMatch>& matches) {
    core::Json out = core::Json::array();
    for (const auto& match : matches) out.push_back(onenote::search_result_json(match));
    return out;
}

// Builds a service for this one call and gives it a null search object, so this command does not
// depend on context.search being set.
CommandResult onenote_fts_search(CommandContext& context, const QueryArgs& args) {
    auto db = database(context, "onenote_fts_search");
    if (!db) return std::unexpected(db.error());
    log::info("onenote_fts_search", fmt::format("Query: '{}' (using OneNoteSearchService)", args.query));
    const onenote::OneNoteSearchService service(**db, nullptr, 100);
    auto hits = service.fts_search(args.query);
    if (!hits) return std::unexpected(fmt::format("FTS search failed: {}", hits.error().message()));
    log::info("onenote_fts_search", fmt::format("Returning {} unique pages", hits->size()));
    return results_json(*hits);
}

// Differs from the keyword command in handing context.search to the service and calling search
// instead of fts_search; the answer has the same shape.
CommandResult onenote_rag_search(CommandContext& context, const QueryArgs& args) {
    auto db = database(context, "onenote_rag_search");
    if (!db) return std::unexpected(db.error());
    log::info("onenote_rag_search", fmt::format("Query: '{}' (using OneNoteSearchService)", args.query));
    const onenote::OneNoteSearchService service(**db, context.search, 20);
    auto hits = service.search(args.query);
    if (!hits) return std::unexpected(fmt::format("RAG search failed: {}", hits.error().message()));
    log::info("onenote_rag_search", fmt::format("Returning {} search results", hits->size()));
    return results_json(*hits);
}

// Prefers the stored HTML, rendered for display, and falls back to the stored plain text when
// there is no HTML or the rendering comes out empty. A missing row and a row without usable
// content give different error texts.
CommandResult onenote_get_page_content(CommandContext& context, const PageIdArgs& args) {
    auto db = database(context, "onenote_get_page_content");
    if (!db) return std::unexpected(db.error());
    log::debug(onenote::log_module, fmt::format("Getting full content for page: {}", args.page_id));
    std::optional<std::string> html;
    std::optional<std::string> text;
    {
        // The inner block ends the life of the connection and the row before rendering starts,
        // because rendering may download from Graph and should not hold a pooled connection
        // meanwhile. Only the two strings, html and text, leave the block.
        auto connection = (*db)->acquire();
        auto row = connection ? (*connection)->fetch_optional("SELECT html_content, content FROM onenote_pages WHERE id = ?",
                                                              {args.page_id})
                              : core::Result<std::optional<store::Row>>(core::fail(connection.error()));
        // Both columns start as successful but empty, so when no row was found they do not count
        // as failures and the code goes on to report "Page not found" instead of a database error.
        core::Result<std::optional<std::string>> html_column = std::optional<std::string>();
        core::Result<std::optional<std::string>> text_column = std::optional<std::string>();
        if (row && *row) {
            html_column = (*row)->get<std::optional<std::string>>("html_content");
            text_column = (*row)->get<std::optional<std::string>>("content");
        }
        // Takes the first failure in the order query, HTML column, text column. A failed acquire
        // is already folded into the row result above. The pointer refers to locals of this block,
        // so it must not be used beyond it.
        const core::Error* failure = !row ? &row.error() : !html_column ? &html_column.error()
                                                         : !text_column ? &text_column.error()
                                                                        : nullptr;
        if (failure != nullptr) {
            log::error(onenote::log_module, fmt::format("Failed to query page content: {}", failure->message()));
            return std::unexpected(fmt::format("Database error: {}", failure->message()));
        }
        // Tested only after the failure check, since the row result may be dereferenced only when
        // it holds a value.
        if (!*row) {
            log::error(onenote::log_module, fmt::format("Page not found: {}", args.page_id));
            return std::unexpected(std::string("Page not found"));
        }
        html = std::move(*html_column);
        text = std::move(*text_column);
    }
    if (html) {
        // The client, and the token it needs, is made only if the renderer calls this, so a page
        // that needs no download can be shown without a sign-in. The context is captured by
        // reference, which holds because the source is a local used within this call.
        const onenote::DownloaderSource downloader = [&context]() -> std::expected<onenote::ResourceDownload, std::string> {
            auto client = graph_support::client(context, "onenote_get_page_content");
            if (!client) return std::unexpected(std::move(client.error()));
            // The download callback outlives this lambda's locals, so it shares ownership of the
            // client; copies of the callback then use the same client and keep it alive.
            auto shared = std::make_shared<const graph::GraphClient>(std::move(*client));
            return onenote::ResourceDownload([shared](std::string_view url) {
                return graph::download_hosted_content(*shared, url);
            });
        };
        auto shown = onenote::render_page_html(*html, onenote_support::graph_origin(context), downloader);
        // An empty rendering is not returned, which would show a blank page; control drops through
        // to the plain text.
        if (!shown.empty()) return core::Json(std::move(shown));
    }
    // Only a null column counts as missing here: an empty stored text is still returned, as an
    // empty string.
    if (text) return core::Json(std::move(*text));
    log::error(onenote::log_module, fmt::format("No content found for page {}", args.page_id));
    return std::unexpected(std::string("Page content not found"));
}

// Writes the full set of settings, gone_notebooks included, under the same keys that the
// OneNoteSettings record reads.
core::Json settings_json(const config::OneNoteSyncConfig& settings) {
    core::Json out = core::Json::object();
    out["history_days"] = settings.history_days;
    out["sync_interval_minutes"] = settings.sync_interval_minutes;
    out["include_shared"] = settings.include_shared;
    out["include_images"] = settings.include_images;
    out["include_attachments"] = settings.include_attachments;
    out["enabled_notebook_ids"] = settings.enabled_notebook_ids;
    out["gone_notebooks"] = settings.gone_notebooks;
    return out;
}

// Needs no database, so the settings can be read even when the context has no pool.
CommandResult onenote_get_sync_config(CommandContext& context, const core::Json&) {
    return read_config(context, [](const config::AppConfig& config) { return settings_json(config.integrations.onenote_sync); });
}

// One-line form of the settings for the log. Identifiers are quoted and joined, so A and B appear
// as ["A", "B"] and an empty choice as []. The gone_notebooks list is not part of it.
std::string debug_rendering(const OneNoteSettings& s) {
    std::string ids;
    for (const auto& id : s.enabled_notebook_ids) ids += (ids.empty() ? "" : ", ") + fmt::format("\"{}\"", id);
    return fmt::format("OneNoteSyncConfig {{ history_days: {}, sync_interval_minutes: {}, include_shared: {}, "
                       "include_images: {}, include_attachments: {}, enabled_notebook_ids: [{}] }}",
                       s.history_days, s.sync_interval_minutes, s.include_shared, s.include_images,
                       s.include_attachments, ids);
}

// Saves the settings first and takes out the notebooks no longer chosen afterwards. The order
// matters: if the save fails the command returns before anything is removed, so the store is not
// cut down to a choice that was never kept.
CommandResult onenote_update_sync_config(CommandContext& context, const UpdateSyncConfigArgs& args) {
    auto db = database(context, "onenote_update_sync_config");
    if (!db) return std::unexpected(db.error());
    const OneNoteSettings& wanted = args.config;
    log::info(onenote::log_module, fmt::format("Updating onenote sync config: {}", debug_rendering(wanted)));
    // Must be read before change_config, which overwrites the list; afterwards there would be no
    // way to tell which notebooks this update switched off.
    const auto before = read_config(context, [](const config::AppConfig& c) { return c.integrations.onenote_sync.enabled_notebook_ids; });
    auto saved = change_config(
        context,
        [&](config::AppConfig& copy) -> core::Result<void> {
            auto& section = copy.integrations.onenote_sync;
            // The stored settings are signed; values beyond their range are kept at the largest they can hold.
            constexpr auto most = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
            // A plain cast would wrap: 3000000000 would become -1294967296. With the cap it is
            // stored as 2147483647, and smaller values pass unchanged.
            section.history_days = static_cast<std::int32_t>(std::min(wanted.history_days, most));
            section.sync_interval_minutes = static_cast<std::int32_t>(std::min(wanted.sync_interval_minutes, most));
            section.include_shared = wanted.include_shared;
            section.include_images = wanted.include_images;
            section.include_attachments = wanted.include_attachments;
            section.enabled_notebook_ids = wanted.enabled_notebook_ids;
            // The page may only take names off the record (the run alone knows what is gone).
            if (wanted.gone_notebooks) {
                // Keeps only names found in both lists: stored X and Y with Y and Z sent leaves Y.
                // X was dropped by the page, and Z is not added because the loop only erases.
                std::erase_if(section.gone_notebooks, [&](const std::string& name) {
                    return std::find(wanted.gone_notebooks->begin(), wanted.gone_notebooks->end(), name) ==
                           wanted.gone_notebooks->end();
                });
            }
            return {};
        },
        "{}");
    if (!saved) return std::unexpected(saved.error());
    // The notebooks no longer chosen (stored, or chosen before and maybe still being read by a run in flight) are
    // fenced off from the runs built before, then removed with their pages.
    std::vector<std::string> off;
    // An empty choice means no restriction, as it does for the page list, so nothing is collected
    // for removal. Without this test the keep set would be empty and every stored notebook would
    // be taken out.
    if (!wanted.enabled_notebook_ids.empty()) {
        const std::unordered_set<std::string> keep(wanted.enabled_notebook_ids.begin(), wanted.enabled_notebook_ids.end());
        // Covers notebooks that were chosen but have no stored row yet, which the query below
        // cannot find. With A and B chosen before, A chosen now and A, B and C stored, the list
        // becomes B from here, then B and C from the query; a notebook may thus appear twice.
        for (const auto& id : before) {
            if (!keep.contains(id)) off.push_back(id);
        }
        // If no connection or no rows can be had, the identifiers gathered from the earlier choice
        // are still passed on. A row whose identifier cannot be read is skipped.
        if (auto connection = (*db)->acquire()) {
            if (auto rows = (*connection)->fetch_all("SELECT id FROM onenote_notebooks")) {
                for (const auto& row : *rows) {
                    auto id = row.get<std::string>("id");
                    if (id && !keep.contains(*id)) off.push_back(std::move(*id));
                }
            }
        }
    }
    // Best-effort: a failure leaves them to the next run, which removes the notebooks no longer chosen.
    if (auto gone = sync::take_out_notebooks(**db, off); !gone) {
        log::warn(onenote::log_module, fmt::format("Could not remove the notebooks no longer chosen: {}",
                                                   gone.error().message()));
    }
    // Null is the success answer even when the removal failed, because the settings themselves
    // have been saved by then.
    return core::Json(nullptr);
}

// The verdicts go back to the page exactly as lib/onenote builds them; only a failure is turned
// into text here.
CommandResult onenote_validate_citations(CommandContext& context, const PageIdsArgs& args) {
    auto db = database(context, "onenote_validate_citations");
    if (!db) return std::unexpected(db.error());
    auto verdicts = onenote::validate_citations(**db, args.page_ids);
    if (!verdicts) return error_text(verdicts.error());
    return std::move(*verdicts);
}

// The page sends an identifier, not an address: the address is looked up in the store, checked,
// and only then given to the desktop.
CommandResult onenote_open_page(CommandContext& context, const PageIdArgs& args) {
    auto db = database(context, "onenote_open_page");
    if (!db) return std::unexpected(db.error());
    log::info(onenote::log_module, fmt::format("Opening OneNote page in browser: {}", args.page_id));
    auto url = onenote::page_web_url(**db, args.page_id);
    if (!url) return error_text(url.error());
    // The lookup has three outcomes: an error, handled above, a success without an address,
    // handled here, and an address. That is why the value is dereferenced twice from here on.
    if (!*url) {
        log::error(onenote::log_module, fmt::format("No web URL found for page {}", args.page_id));
        return std::unexpected(std::string("Page not found or no web URL available"));
    }
    // The address is remote data: only a web address goes to the desktop, never a file or another scheme.
    if (!onenote::is_openable_page_link(**url)) {
        log::error(onenote::log_module, fmt::format("Refused to open a non-https page address for page {}", args.page_id));
        return std::unexpected(std::string("Failed to open browser: only https addresses can be opened"));
    }
    // An opener set on the context takes precedence over the system one; the context's pointer is
    // only borrowed.
    files::DesktopOpener& opener = context.opener != nullptr ? *context.opener : files::system_desktop_opener();
    if (auto opened = opener.open_url(**url); !opened) {
        const auto text = fmt::format("Failed to open browser: {}", opened.error().message());
        log::error(onenote::log_module, text);
        return std::unexpected(text);
    }
    log::info(onenote::log_module, fmt::format("Opened page in browser: {}", **url));
    return core::Json(nullptr);
}

// A number too large for the store and a number with no stored note end in the same "Note not
// found" text, since both leave the page empty.
CommandResult onenote_get_page_id(CommandContext& context, const NoteIdArgs& args) {
    auto db = database(context, "onenote_get_page_id");
    if (!db) return std::unexpected(db.error());
    std::optional<std::string> page;
    // Without this test 9223372036854775808 would turn into a negative number in the cast, and the
    // lookup would run for a different note. Out-of-range numbers skip the query altogether.
    if (args.note_id <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        auto found = onenote::page_id_for_note(**db, static_cast<std::int64_t>(args.note_id));
        if (!found) return error_text(found.error());
        page = std::move(*found);
    }
    if (!page) {
        const auto text = fmt::format("Note not found with note_id: {}", args.note_id);
        log::error(onenote::log_module, text);
        return std::unexpected(text);
    }
    return core::Json(std::move(*page));
}

CommandResult onenote_get_stats(CommandContext& context, const core::Json&) {
    auto db = database(context, "onenote_get_stats");
    if (!db) return std::unexpected(db.error());
    return onenote::onenote_stats(**db);
}

// Combines the page's filters with the settings and leaves the query to stored_pages. Columns that
// may be null, such as the preview, the web address and the indexing time, are sent as JSON null
// so that their keys are present in each object.
CommandResult onenote_get_all_pages(CommandContext& context, const PageFilterArgs& args) {
    auto db = database(context, "onenote_get_all_pages");
    if (!db) return std::unexpected(db.error());
    log::write("INFO", onenote::log_module, "Fetching indexed OneNote pages with filters",
               core::Json{{"notebook_filter_count", args.notebook_ids ? args.notebook_ids->size() : 0},
                          {"section_filter_count", args.section_ids ? args.section_ids->size() : 0}});
    // The settings are consulted only when the page sent no notebook list. An empty list that was
    // sent is used as it is and lifts the filter, even if the settings name enabled notebooks; an
    // empty list in the settings has the same effect.
    std::vector<std::string> notebooks = args.notebook_ids
                                             ? *args.notebook_ids
                                             : read_config(context, [](const config::AppConfig& config) {
                                                   return config.integrations.onenote_sync.enabled_notebook_ids;
                                               });
    const std::vector<std::string> sections = args.section_ids.value_or(std::vector<std::string>{});
    const auto rows = stored_pages(**db, notebooks, sections);
    if (!rows) return stored_list_failure("pages", rows.error());
    core::Json out = core::Json::array();
    for (const auto& row : *rows) {
        out.push_back(core::Json{{"id", row.id},
                                 {"title", row.title},
                                 {"notebook_id", row.notebook_id},
                                 {"notebook_name", row.notebook_name},
                                 {"section_id", row.section_id},
                                 {"section_name", row.section_name},
                                 {"content_preview", text_or_null(row.content_preview)},
                                 {"created_date_time", row.created_date_time},
                                 {"last_modified_date_time", row.last_modified_date_time},
                                 {"rag_indexed_at", row.rag_indexed_at ? core::Json(*row.rag_indexed_at)
                                                                       : core::Json(nullptr)},
                                 {"has_embeddings", row.has_embeddings},
                                 {"web_url", text_or_null(row.web_url)}});
    }
    log::info(onenote::log_module, fmt::format("Retrieved {} indexed pages", out.size()));
    return out;
}

}  // namespace

// The names given here are the ones the page calls, and the handlers repeat them as literals in
// their own calls, so a rename has to be made in both places. Handlers registered with add take
// the raw JSON, which they ignore here; those registered with add_with_args receive the struct
// named in the template argument.
void register_onenote_commands(CommandTable& table) {
    table.add("onenote_rebuild_fts_index", RunMode::Task, onenote_rebuild_fts_index);
    table.add("onenote_list_notebooks", RunMode::Task, onenote_list_notebooks);
    table.add("onenote_fetch_notebooks", RunMode::Task, onenote_fetch_notebooks);
    table.add_with_args<NotebookIdArgs>("onenote_get_sections", RunMode::Task, onenote_get_sections);
    // Adds the sync commands, which are registered by their own function, to the same table.
    onenote_support::register_onenote_sync_commands(table);
    table.add_with_args<QueryArgs>("onenote_fts_search", RunMode::Task, onenote_fts_search);
    table.add_with_args<QueryArgs>("onenote_rag_search", RunMode::Task, onenote_rag_search);
    table.add_with_args<PageIdArgs>("onenote_get_page_content", RunMode::Task, onenote_get_page_content);
    table.add("onenote_get_sync_config", RunMode::Task, onenote_get_sync_config);
    table.add_with_args<UpdateSyncConfigArgs>("onenote_update_sync_config", RunMode::Task, onenote_update_sync_config);
    table.add_with_args<PageIdsArgs>("onenote_validate_citations", RunMode::Task, onenote_validate_citations);
    table.add_with_args<PageIdArgs>("onenote_open_page", RunMode::Task, onenote_open_page);
    table.add_with_args<NoteIdArgs>("onenote_get_page_id", RunMode::Task, onenote_get_page_id);
    table.add("onenote_get_stats", RunMode::Task, onenote_get_stats);
    table.add_with_args<PageFilterArgs>("onenote_get_all_pages", RunMode::Task, onenote_get_all_pages);
}

}  // namespace lumora::commands
