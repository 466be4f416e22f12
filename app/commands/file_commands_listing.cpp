// The file browser's listings: the folder tree with statistics, the visible-file pages and counts with their
// filter menus, and the visible-files view with its filter.
#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_registry.h"
#include "commands/file_commands_support.h"
#include "core/text/debug_quote.h"
#include "files/file_listings.h"
#include "files/folder_listings.h"
#include "files/folder_match.h"
#include "files/visible_view.h"
#include "log/logger.h"
#include "store/desktop_rows.h"
#include "store/view_manager.h"

namespace lumora::commands {

namespace {

using file_support::database;

struct SubfoldersArgs {
    std::string parent_path;
};
const core::json::Record<SubfoldersArgs>& json_record(core::json::Tag<SubfoldersArgs>) {
    static const core::json::Record<SubfoldersArgs> record(
        "SubfoldersArgs", core::json::field("parentPath", &SubfoldersArgs::parent_path));
    return record;
}

struct FileListArgs {
    std::optional<std::int64_t> offset;
    std::optional<std::int32_t> limit;
    std::optional<std::string> folder_filter;
    std::optional<std::string> extension_filter;
    std::optional<std::string> embedding_status_filter;
};
const core::json::Record<FileListArgs>& json_record(core::json::Tag<FileListArgs>) {
    static const core::json::Record<FileListArgs> record(
        "FileListArgs", core::json::field("offset", &FileListArgs::offset),
        core::json::field("limit", &FileListArgs::limit),
        core::json::field("folderFilter", &FileListArgs::folder_filter),
        core::json::field("extensionFilter", &FileListArgs::extension_filter),
        core::json::field("embeddingStatusFilter", &FileListArgs::embedding_status_filter));
    return record;
}

struct ExtensionListArgs {
    std::vector<std::string> extensions;
    std::optional<std::int64_t> offset;
    std::optional<std::int32_t> limit;
    std::optional<std::string> folder_filter;
    std::optional<std::string> embedding_status_filter;
};
const core::json::Record<ExtensionListArgs>& json_record(core::json::Tag<ExtensionListArgs>) {
    static const core::json::Record<ExtensionListArgs> record(
        "ExtensionListArgs", core::json::field("extensions", &ExtensionListArgs::extensions),
        core::json::field("offset", &ExtensionListArgs::offset), core::json::field("limit", &ExtensionListArgs::limit),
        core::json::field("folderFilter", &ExtensionListArgs::folder_filter),
        core::json::field("embeddingStatusFilter", &ExtensionListArgs::embedding_status_filter));
    return record;
}

struct PageArgs {
    std::int64_t offset = 0;
    std::int64_t limit = 0;
};
const core::json::Record<PageArgs>& json_record(core::json::Tag<PageArgs>) {
    static const core::json::Record<PageArgs> record("PageArgs", core::json::field("offset", &PageArgs::offset),
                                                     core::json::field("limit", &PageArgs::limit));
    return record;
}

struct SearchFilterArgs {
    std::optional<std::string> query;
};
const core::json::Record<SearchFilterArgs>& json_record(core::json::Tag<SearchFilterArgs>) {
    static const core::json::Record<SearchFilterArgs> record("SearchFilterArgs",
                                                             core::json::field("query", &SearchFilterArgs::query));
    return record;
}

struct ExtensionFilterArgs {
    std::optional<std::vector<std::string>> extensions;
};
const core::json::Record<ExtensionFilterArgs>& json_record(core::json::Tag<ExtensionFilterArgs>) {
    static const core::json::Record<ExtensionFilterArgs> record(
        "ExtensionFilterArgs", core::json::field("extensions", &ExtensionFilterArgs::extensions));
    return record;
}

struct FolderFilterArgs {
    std::optional<std::vector<std::string>> folders;
};
const core::json::Record<FolderFilterArgs>& json_record(core::json::Tag<FolderFilterArgs>) {
    static const core::json::Record<FolderFilterArgs> record("FolderFilterArgs",
                                                             core::json::field("folders", &FolderFilterArgs::folders));
    return record;
}

struct ViewFilterArgs {
    store::ViewFilter filter;
};
const core::json::Record<ViewFilterArgs>& json_record(core::json::Tag<ViewFilterArgs>) {
    static const core::json::Record<ViewFilterArgs> record("ViewFilterArgs",
                                                           core::json::field("filter", &ViewFilterArgs::filter));
    return record;
}

struct ViewFolderArgs {
    std::optional<std::string> folder;
};
const core::json::Record<ViewFolderArgs>& json_record(core::json::Tag<ViewFolderArgs>) {
    static const core::json::Record<ViewFolderArgs> record("ViewFolderArgs",
                                                           core::json::field("folder", &ViewFolderArgs::folder));
    return record;
}

// True when the view shows every file not marked ignored (no filter applied).
bool view_unfiltered(const CommandContext& context) {
    return context.view_manager && context.view_manager->current_filter() == store::ViewFilter{};
}

CommandResult from_json(core::Result<core::Json> result) {
    if (!result) return error_text(result.error());
    return std::move(*result);
}

// ---- folder tree ----

CommandResult root_folders(CommandContext& context, const core::Json&) {
    auto db = database(context, "get_root_folders_with_stats");
    if (!db) return std::unexpected(db.error());
    // The folders are copied under the configuration lock; the queries run after it is released.
    std::vector<config::FolderConfig> folders;
    {
        auto guard = context.config_lock.acquire(core::CancellationToken::never());
        if (!guard) return error_text(guard.error());
        folders = context.config.folders;
    }
    return files::root_folders_with_stats(**db, folders);
}

core::Json listing_optional_int(const std::optional<std::int64_t>& value) {
    return value ? core::Json(*value) : core::Json(nullptr);
}

// [{path, file_count, last_modified}] ascending by folder.
core::Result<core::Json> listing_indexed_folders(store::DbPool& pool) {
    auto connection = TRY(pool.acquire());
    const auto rows = TRY(store::read_rows(
        *connection, store::IndexedFolderStatsRow::layout(),
        "SELECT folder, COUNT(*) as file_count, MAX(modified_at) as last_modified FROM files "
        "WHERE folder IS NOT NULL GROUP BY folder ORDER BY folder",
        {}, "get_indexed_folders_with_stats"));
    core::Json out = core::Json::array();
    for (const auto& row : rows) {
        out.push_back(core::Json{{"path", row.folder ? core::Json(*row.folder) : core::Json(nullptr)},
                                 {"file_count", row.file_count},
                                 {"last_modified", listing_optional_int(row.last_modified)}});
    }
    return out;
}

// [{path, name, file_count, last_modified}] ascending by path: the immediate subfolders of `parent_path` with the
// files at any depth below each; files lying directly in the parent are not counted.
core::Result<core::Json> listing_subfolders(store::DbPool& pool, std::string_view parent_path) {
    const std::string parent = files::trim_trailing_slashes(parent_path);
    const auto [low, high] = files::under_folder_bounds(parent);
    auto connection = TRY(pool.acquire());
    const store::Param params[] = {parent, low, high};
    const auto rows = TRY(store::read_rows(
        *connection, store::SubfolderStatsRow::layout(),
        "SELECT subfolder_path as path, COUNT(*) as file_count, MAX(modified_at) as last_modified FROM ("
        " SELECT modified_at, CASE WHEN instr(substr(path, length(?1) + 2), '/') > 0"
        " THEN substr(path, 1, length(?1) + instr(substr(path, length(?1) + 2), '/')) ELSE NULL END"
        " as subfolder_path FROM files WHERE path >= ?2 AND path < ?3)"
        " WHERE subfolder_path IS NOT NULL GROUP BY subfolder_path ORDER BY subfolder_path",
        params, "get_subfolders_with_stats"));
    core::Json out = core::Json::array();
    for (const auto& row : rows) {
        const auto slash = row.path.rfind('/');
        out.push_back(core::Json{{"path", row.path},
                                 {"name", slash == std::string::npos ? row.path : row.path.substr(slash + 1)},
                                 {"file_count", row.file_count},
                                 {"last_modified", listing_optional_int(row.last_modified)}});
    }
    return out;
}

CommandResult indexed_folders(CommandContext& context, const core::Json&) {
    auto db = database(context, "get_indexed_folders_with_stats");
    if (!db) return std::unexpected(db.error());
    return from_json(listing_indexed_folders(**db));
}

CommandResult subfolders(CommandContext& context, const SubfoldersArgs& args) {
    auto db = database(context, "get_subfolders_with_stats");
    if (!db) return std::unexpected(db.error());
    return from_json(listing_subfolders(**db, args.parent_path));
}

// ---- visible-file pages ----

CommandResult folders_list(CommandContext& context, const core::Json&) {
    auto db = database(context, "get_folders_list");
    if (!db) return std::unexpected(db.error());
    return from_json(files::visible_folders(**db));
}

CommandResult extensions_list(CommandContext& context, const core::Json&) {
    auto db = database(context, "get_file_extensions_list");
    if (!db) return std::unexpected(db.error());
    return from_json(files::visible_extensions(**db));
}

CommandResult all_files(CommandContext& context, const FileListArgs& args) {
    auto db = database(context, "get_all_files");
    if (!db) return std::unexpected(db.error());
    files::FileListFilter filter{args.folder_filter, args.extension_filter, args.embedding_status_filter, {},
                                 view_unfiltered(context)};
    return from_json(files::list_visible_files(**db, filter, args.limit.value_or(50), args.offset.value_or(0)));
}

CommandResult files_count(CommandContext& context, const FileListArgs& args) {
    auto db = database(context, "get_files_count_filtered");
    if (!db) return std::unexpected(db.error());
    files::FileListFilter filter{args.folder_filter, args.extension_filter, args.embedding_status_filter, {},
                                 view_unfiltered(context)};
    auto count = files::count_visible_files(**db, filter);
    if (!count) return error_text(count.error());
    return core::Json(*count);
}

CommandResult files_by_extensions(CommandContext& context, const ExtensionListArgs& args) {
    if (args.extensions.empty()) return core::Json::array();
    auto db = database(context, "get_files_by_extensions");
    if (!db) return std::unexpected(db.error());
    files::FileListFilter filter{args.folder_filter, std::nullopt, args.embedding_status_filter, args.extensions,
                                 view_unfiltered(context)};
    return from_json(files::list_visible_files(**db, filter, args.limit.value_or(50), args.offset.value_or(0)));
}

CommandResult files_count_by_extensions(CommandContext& context, const ExtensionListArgs& args) {
    if (args.extensions.empty()) return core::Json(0);
    auto db = database(context, "get_files_count_by_extensions");
    if (!db) return std::unexpected(db.error());
    files::FileListFilter filter{args.folder_filter, std::nullopt, args.embedding_status_filter, args.extensions,
                                 view_unfiltered(context)};
    auto count = files::count_visible_files(**db, filter);
    if (!count) return error_text(count.error());
    return core::Json(*count);
}

// ---- the visible-files view ----

std::expected<store::ViewManager*, std::string> view_of(CommandContext& context, std::string_view command) {
    if (!context.view_manager) return std::unexpected(state_not_managed("view_manager", command));
    return context.view_manager.get();
}

CommandResult rebuilt(core::Result<std::int64_t> count) {
    if (!count) return error_text(count.error());
    return core::Json(*count);
}

CommandResult visible_count(CommandContext& context, const core::Json&) {
    auto db = database(context, "get_visible_files_count");
    auto view = view_of(context, "get_visible_files_count");
    if (!db || !view) return std::unexpected(!db ? db.error() : view.error());
    if (auto ensured = files::ensure_visible_view(**db, **view); !ensured) return error_text(ensured.error());
    return rebuilt(files::visible_files_count(**db));
}

CommandResult visible_page(CommandContext& context, const PageArgs& args) {
    auto db = database(context, "get_visible_files");
    auto view = view_of(context, "get_visible_files");
    if (!db || !view) return std::unexpected(!db ? db.error() : view.error());
    if (auto ensured = files::ensure_visible_view(**db, **view); !ensured) return error_text(ensured.error());
    return from_json(files::visible_files_page(**db, args.offset, args.limit));
}

CommandResult current_filter(CommandContext& context, const core::Json&) {
    auto view = view_of(context, "get_current_filter");
    if (!view) return std::unexpected(view.error());
    return to_json((*view)->current_filter());
}

// {total_count, extensions: [{extension, count}] (the ten most common; no extension as "no_extension"),
// size_stats: {min_size, max_size, avg_size}}, all read in one read transaction so the three describe the same rows.
core::Result<core::Json> visible_view_stats(store::DbPool& pool) {
    auto connection = TRY(pool.acquire());
    TRY(connection->execute("BEGIN"));
    struct EndRead {
        store::Connection& c;
        ~EndRead() { (void)c.execute("COMMIT"); }
    } end{*connection};
    const auto total = TRY(connection->fetch_int("SELECT COUNT(*) FROM VisibleIndexedFiles"));
    const auto rows = TRY(store::read_rows(
        *connection, store::ExtensionCountRow::layout(),
        "SELECT ext, COUNT(*) as count FROM VisibleIndexedFiles GROUP BY ext ORDER BY count DESC LIMIT 10", {},
        "get_view_stats"));
    core::Json extensions = core::Json::array();
    for (const auto& row : rows) {
        extensions.push_back(core::Json{{"extension", row.ext.value_or("no_extension")}, {"count", row.count}});
    }
    auto sizes = TRY(connection->fetch_one(
        "SELECT MIN(size_bytes), MAX(size_bytes), AVG(size_bytes) FROM VisibleIndexedFiles WHERE size_bytes IS NOT NULL"));
    const auto as_int = [](const store::Value& v) -> core::Json {
        if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
        return nullptr;
    };
    const auto as_real = [](const store::Value& v) -> core::Json {
        if (const auto* d = std::get_if<double>(&v)) return *d;
        if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
        return nullptr;
    };
    return core::Json{{"total_count", total},
                      {"extensions", std::move(extensions)},
                      {"size_stats",
                       {{"min_size", as_int(sizes.at(0))}, {"max_size", as_int(sizes.at(1))},
                        {"avg_size", as_real(sizes.at(2))}}}};
}

CommandResult view_stats(CommandContext& context, const core::Json&) {
    auto db = database(context, "get_view_stats");
    if (!db) return std::unexpected(db.error());
    return from_json(visible_view_stats(**db));
}

std::string debug_list(const std::optional<std::vector<std::string>>& values) {
    if (!values) return "None";
    std::string out = "Some([";
    for (std::size_t i = 0; i < values->size(); ++i) {
        if (i > 0) out += ", ";
        out += core::debug_quote((*values)[i]);
    }
    return out + "])";
}

std::string debug_text(const std::optional<std::string>& value) {
    return value ? fmt::format("Some({})", core::debug_quote(*value)) : "None";
}

template <class Change>
CommandResult change_filter(CommandContext& context, std::string_view command, std::string log_line, Change change) {
    auto view = view_of(context, command);
    if (!view) return std::unexpected(view.error());
    log::debug("view_manager", log_line);
    store::ViewFilter filter = (*view)->current_filter();
    change(filter);
    return rebuilt((*view)->update_visible_files_view(filter));
}

CommandResult apply_search(CommandContext& context, const SearchFilterArgs& args) {
    return change_filter(context, "apply_search_filter",
                         fmt::format("ViewManager::apply_search called with query: {}", debug_text(args.query)),
                         [&](store::ViewFilter& f) { f.search_query = args.query; });
}

CommandResult apply_extensions(CommandContext& context, const ExtensionFilterArgs& args) {
    return change_filter(
        context, "apply_extension_filter",
        fmt::format("ViewManager::apply_extensions called with extensions: {}", debug_list(args.extensions)),
        [&](store::ViewFilter& f) { f.extensions = args.extensions; });
}

CommandResult apply_folders(CommandContext& context, const FolderFilterArgs& args) {
    return change_filter(context, "apply_folder_filter",
                         fmt::format("ViewManager::apply_folders called with folders: {}", debug_list(args.folders)),
                         [&](store::ViewFilter& f) { f.folder_paths = args.folders; });
}

CommandResult update_view(CommandContext& context, const ViewFilterArgs& args) {
    auto view = view_of(context, "update_visible_files_view");
    if (!view) return std::unexpected(view.error());
    return rebuilt((*view)->update_visible_files_view(args.filter));
}

CommandResult view_for_folder(CommandContext& context, const ViewFolderArgs& args) {
    std::printf("update_view_for_folder command called with folder: %s\n", debug_text(args.folder).c_str());
    auto view = view_of(context, "update_view_for_folder");
    if (!view) return std::unexpected(view.error());
    core::Result<std::int64_t> count = 0;
    if (args.folder) {
        std::printf("   Creating fresh filter for folder: %s\n", args.folder->c_str());
        store::ViewFilter filter;
        filter.folder_paths = std::vector<std::string>{*args.folder};
        count = (*view)->update_visible_files_view(filter);
    } else {
        std::printf("   Resetting view to show all files\n");
        count = (*view)->reset_view();
    }
    std::fflush(stdout);
    if (!count) return error_text(count.error());
    return core::Json(nullptr);
}

CommandResult reset_filter(CommandContext& context, const core::Json&) {
    auto view = view_of(context, "reset_view_filter");
    if (!view) return std::unexpected(view.error());
    return rebuilt((*view)->reset_view());
}

CommandResult reset_file_view(CommandContext& context, const core::Json&) {
    std::printf("reset_file_view command called - Resetting file view to show all files\n");
    std::fflush(stdout);
    auto view = view_of(context, "reset_file_view");
    if (!view) return std::unexpected(view.error());
    auto count = (*view)->reset_view();
    if (!count) return std::unexpected(fmt::format("Failed to reset view: {}", count.error().message()));
    return core::Json(nullptr);
}

}  // namespace

void register_file_listing_commands(CommandTable& table) {
    table.add("get_root_folders_with_stats", RunMode::TaskWithoutArguments, root_folders);
    table.add("get_indexed_folders_with_stats", RunMode::TaskWithoutArguments, indexed_folders);
    table.add_with_args<SubfoldersArgs>("get_subfolders_with_stats", RunMode::Task, subfolders);
    table.add("get_folders_list", RunMode::TaskWithoutArguments, folders_list);
    table.add("get_file_extensions_list", RunMode::TaskWithoutArguments, extensions_list);
    table.add_with_args<FileListArgs>("get_all_files", RunMode::Task, all_files);
    table.add_with_args<FileListArgs>("get_files_count_filtered", RunMode::Task, files_count);
    table.add_with_args<ExtensionListArgs>("get_files_by_extensions", RunMode::Task, files_by_extensions);
    table.add_with_args<ExtensionListArgs>("get_files_count_by_extensions", RunMode::Task, files_count_by_extensions);
    table.add("get_visible_files_count", RunMode::TaskWithoutArguments, visible_count);
    table.add_with_args<PageArgs>("get_visible_files", RunMode::Task, visible_page);
    table.add("get_current_filter", RunMode::TaskWithoutArguments, current_filter);
    table.add("get_view_stats", RunMode::TaskWithoutArguments, view_stats);
    table.add_with_args<SearchFilterArgs>("apply_search_filter", RunMode::Task, apply_search);
    table.add_with_args<ExtensionFilterArgs>("apply_extension_filter", RunMode::Task, apply_extensions);
    table.add_with_args<FolderFilterArgs>("apply_folder_filter", RunMode::Task, apply_folders);
    table.add_with_args<ViewFilterArgs>("update_visible_files_view", RunMode::Task, update_view);
    table.add_with_args<ViewFolderArgs>("update_view_for_folder", RunMode::Task, view_for_folder);
    table.add("reset_view_filter", RunMode::TaskWithoutArguments, reset_filter);
    table.add("reset_file_view", RunMode::TaskWithoutArguments, reset_file_view);
}

}  // namespace lumora::commands
