// Discovery of the local-files provider: full walk, queued changes, stale check.
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <limits>
#include <map>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "config/extraction_methods.h"
#include "core/text/case_mapping.h"
#include "core/text/utf8.h"
#include "log/logger.h"
#include "store/db_error.h"
#include "sync/file_times.h"
#include "sync/files_provider.h"
#include "sync/folder_availability.h"
#include "sync/folder_walker.h"
#include "sync/mount_table.h"

namespace lumora::sync {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view discovery_log = "files_provider";

// Lower case as core::to_lower gives it; ASCII text (nearly every name and list entry) without the Unicode tables,
// since a walk asks this of every file.
std::string fold_case(std::string_view text) {
    for (const unsigned char c : text) {
        if (c >= 0x80) return core::to_lower(text);
    }
    return core::ascii_lower(text);
}

// The columns of `stored_files_query`, in its order.
enum StoredColumn { kId, kPath, kSize, kModified, kHash, kMethod, kDeletedLocally, kIgnored };
constexpr std::string_view stored_column_names[] = {"id", "path", "size_bytes", "modified_at",
                                                    "hash", "excerpt_method", "deleted_locally", "ignored"};

core::Error stored_decode_error(int column, std::string_view expected, const store::Value& found) {
    static constexpr std::string_view kinds[] = {"NULL", "INTEGER", "REAL", "TEXT", "BLOB"};
    return core::Error(store::DbErrorCode::Decode,
                       fmt::format("error decoding column \"{}\": expected {}, found {}", stored_column_names[column],
                                   expected, kinds[found.index()]));
}

// One value of a row of `stored_files_query`, read in place: a walk reads every row of a folder that may hold a
// hundred thousand. The rules are the rows' own (store/row.h): NULL only where the field is optional, no
// conversion between storage classes, a 32-bit field within range.
core::Result<std::optional<std::int64_t>> stored_integer(const store::RowView& row, int column, bool optional) {
    if (row.is_null(column)) {
        if (optional) return std::nullopt;
        return core::fail(stored_decode_error(column, "INTEGER", store::Value()));
    }
    const auto value = row.value(column);
    if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
    return core::fail(stored_decode_error(column, "INTEGER", value));
}

core::Result<std::optional<std::int32_t>> stored_flag(const store::RowView& row, int column) {
    const auto value = TRY(stored_integer(row, column, true));
    if (!value) return std::nullopt;
    if (*value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max()) {
        return core::fail(store::DbErrorCode::Decode,
                          fmt::format("error decoding column \"{}\": {} is out of range for a 32-bit integer",
                                      stored_column_names[column], *value));
    }
    return static_cast<std::int32_t>(*value);
}

core::Result<std::optional<std::string>> stored_text(const store::RowView& row, int column, bool optional) {
    if (row.is_null(column)) {
        if (optional) return std::nullopt;
        return core::fail(stored_decode_error(column, "TEXT", store::Value()));
    }
    auto value = row.value(column);
    if (auto* text = std::get_if<std::string>(&value)) return std::move(*text);
    return core::fail(stored_decode_error(column, "TEXT", value));
}

core::Result<FileSyncRow> read_file_row(const store::RowView& row) {
    FileSyncRow r;
    r.id = *TRY(stored_integer(row, kId, false));
    r.path = std::move(*TRY(stored_text(row, kPath, false)));
    r.size_bytes = TRY(stored_integer(row, kSize, true));
    r.modified_at = TRY(stored_integer(row, kModified, true));
    r.hash = TRY(stored_text(row, kHash, true));
    r.excerpt_method = TRY(stored_text(row, kMethod, true));
    r.deleted_locally = TRY(stored_flag(row, kDeletedLocally));
    r.ignored = TRY(stored_flag(row, kIgnored));
    return r;
}

TimePoint stored_time(const std::optional<std::int64_t>& seconds) {
    if (!seconds) return std::chrono::system_clock::now();
    return TimePoint(std::chrono::seconds(*seconds));
}

DiscoveredItem entry(std::optional<std::int64_t> row_id, std::string key, const config::FolderConfig& folder,
                     std::string locator, std::optional<TimePoint> changed_at, ChangeKind change) {
    return DiscoveredItem{row_id, std::move(key), folder.path, std::move(locator), changed_at, change};
}

// What a path whose folder can be read but whose own status cannot counts as: only "no such file" is gone. A path
// that is no regular file (a folder now, a link, a device) is not a file of the index either.
enum class Presence { Present, Missing, Unknown };

std::optional<std::string> recorded_skip(const FileSyncRow& row) {
    if (!row.excerpt_method || !row.excerpt_method->starts_with(extraction_method::skipped_prefix)) return std::nullopt;
    return row.excerpt_method->substr(extraction_method::skipped_prefix.size());
}

constexpr std::string_view stored_files_query =
    "SELECT id, path, size_bytes, modified_at, hash, excerpt_method, deleted_locally, ignored FROM files WHERE folder = ?";

Presence presence_of(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (!ec) return fs::is_regular_file(status) ? Presence::Present : Presence::Missing;
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return Presence::Missing;
    return Presence::Unknown;
}

// The decision of the walk for a stored file it meets: false when the file on disk may differ from its row. With
// a stamp stored, the file's identity, size and nanosecond times are compared; rows without one (written before
// stamps were kept) compare the size and the whole-second time.
bool looks_unchanged(const std::optional<FileStamp>& current, const FileSyncRow& row,
                     const std::optional<TimePoint>& modified) {
    if (const auto stored = row.hash ? parse_stamp(*row.hash) : std::nullopt) {
        return current && unchanged_since(*stored, *current);
    }
    if (modified && datetime_is_after(*modified, stored_time(row.modified_at))) return false;
    return !(row.size_bytes && current && current->size != *row.size_bytes);
}

// The last-write time in whole seconds of a stamp (absent before 1970), as file_modified_time reads it.
std::optional<TimePoint> modified_time_of(const FileStamp& stamp) {
    const auto seconds = stamp.modified_ns >= 0 ? stamp.modified_ns / 1'000'000'000 : -1;
    if (seconds < 0) return std::nullopt;
    return TimePoint(std::chrono::seconds(seconds));
}

}  // namespace

struct FilesProvider::Stored {
    std::vector<FileSyncRow> rows;  // row order
    // Each row's path, naming the row's own text: filled once the rows are all there.
    std::unordered_map<std::string_view, std::size_t> by_key;

    explicit Stored(std::vector<FileSyncRow> all) : rows(std::move(all)) {
        by_key.reserve(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) by_key.emplace(rows[i].path, i);
    }
    const FileSyncRow* find(std::string_view key) const {
        const auto found = by_key.find(key);
        return found == by_key.end() ? nullptr : &rows[found->second];
    }
};

namespace {

// Appends the rows `sql` answers to `records`; a row that cannot be read is left out with a WARN line.
core::Result<void> read_stored_rows(store::Connection& connection, std::string_view folder_path, std::string_view sql,
                                    std::span<const store::Param> params, std::vector<FileSyncRow>& records) {
    return connection.for_each(sql, params, [&](const store::RowView& row) {
        if (auto record = read_file_row(row)) {
            records.push_back(std::move(*record));
        } else {
            log::warn(discovery_log, fmt::format("Skipping unreadable stored file row of '{}': {}", folder_path,
                                                 record.error().message()));
        }
        return true;
    });
}

core::Result<std::vector<FileSyncRow>> read_folder_files(store::DbPool& pool, std::string_view folder_path,
                                                         bool only_skipped) {
    auto connection = TRY(pool.acquire());
    std::vector<FileSyncRow> records;
    if (only_skipped) {
        const store::Param params[] = {folder_path,
                                       static_cast<std::int64_t>(extraction_method::skipped_prefix.size()),
                                       extraction_method::skipped_prefix};
        TRY(read_stored_rows(*connection, folder_path,
                             std::string(stored_files_query) + " AND substr(excerpt_method, 1, ?) = ?", params,
                             records));
    } else {
        const store::Param params[] = {folder_path};
        TRY(read_stored_rows(*connection, folder_path, stored_files_query, params, records));
    }
    return records;
}

}  // namespace

core::Result<std::vector<FileSyncRow>> load_folder_files(store::DbPool& pool, std::string_view folder_path) {
    return read_folder_files(pool, folder_path, false);
}

std::optional<std::string> file_too_large_reason(std::uint64_t size_bytes, std::uint32_t limit_mb) {
    if (limit_mb == 0) return std::nullopt;
    const double megabytes = static_cast<double>(size_bytes) / 1048576.0;
    if (megabytes <= static_cast<double>(limit_mb)) return std::nullopt;
    return fmt::format("File too large: {:.2f} MB > {} MB limit", megabytes, limit_mb);
}

FilesProvider::FilesProvider(std::shared_ptr<store::DbPool> pool, std::shared_ptr<PendingChangeQueue> pending_queue,
                             FileProcessing processing)
    : pool_(std::move(pool)), pending_queue_(std::move(pending_queue)), processing_(processing) {}

FilesProvider& FilesProvider::with_filters(std::uint32_t max_size_mb, bool include_hidden,
                                           std::vector<std::string> ignored) {
    max_file_size_mb = max_size_mb;
    include_hidden_files = include_hidden;
    ignored_extensions = std::move(ignored);
    return *this;
}

bool FilesProvider::should_skip(const fs::path& path, const config::FolderFilterConfig& filters) const {
    return excluded_by_filters(path, filters) || size_skip_reason(path, filters).has_value();
}

std::optional<std::string> FilesProvider::size_skip_reason(const fs::path& path,
                                                           const config::FolderFilterConfig& filters) const {
    const std::uint32_t limit = filters.max_file_size_mb.value_or(max_file_size_mb);
    if (limit == 0) return std::nullopt;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;  // unreadable metadata keeps the file
    return file_too_large_reason(size, limit);
}

std::uint32_t FilesProvider::size_limit_of(std::string_view folder_path) const {
    for (const auto& folder : folders) {
        if (folder.path == folder_path) return folder.filters.max_file_size_mb.value_or(max_file_size_mb);
    }
    return 0;
}

bool FilesProvider::excluded_by_filters(const fs::path& path, const config::FolderFilterConfig& filters) const {
    const std::string& text = path.native();
    const auto slash = text.rfind('/');
    const std::string_view tail = slash == std::string::npos ? std::string_view(text) : std::string_view(text).substr(slash + 1);
    // Asked of every file a walk meets: the name is copied only when it must be repaired.
    std::string repaired;
    if (!core::is_valid_utf8(tail)) repaired = core::repair_utf8(tail);
    const std::string_view name = repaired.empty() ? tail : std::string_view(repaired);
    if (!include_hidden_files && !name.empty() && name.front() == '.') return true;
    const auto ext = name_extension_text(tail);
    std::optional<std::string> lower_name;
    for (const auto& entry : ignored_extensions) {
        const std::string lower = fold_case(entry);
        if (ext) {
            if ((lower.size() == ext->size() + 1 && lower.front() == '.' && lower.compare(1, std::string::npos, *ext) == 0) ||
                lower == *ext) {
                return true;
            }
        } else {
            if (!lower_name) lower_name = fold_case(name);
            const auto undotted = lower.find_first_not_of('.');
            if (lower == *lower_name || (undotted != std::string::npos && lower.substr(undotted) == *lower_name)) {
                return true;
            }
        }
    }
    const auto normalise = [](std::string_view listed) {
        std::string out;
        for (const char c : fold_case(listed)) {
            if (c != '*' && c != '?') out += c;
        }
        const auto undotted = out.find_first_not_of('.');
        return undotted == std::string::npos ? std::string() : out.substr(undotted);
    };
    if (filters.allowed_extensions && !filters.allowed_extensions->empty()) {
        if (!ext) return true;
        bool allowed = false;
        for (const auto& entry : *filters.allowed_extensions) allowed = allowed || normalise(entry) == *ext;
        if (!allowed) return true;
    }
    if (ext) {
        for (const auto& entry : filters.excluded_extensions) {
            if (normalise(entry) == *ext) return true;
        }
    }
    return false;
}

FolderRules FilesProvider::rules_of(const config::FolderConfig& folder) const {
    return FolderRules(folder.path, WalkOptions{include_hidden_files, folder.filters.excluded_patterns});
}

bool FilesProvider::leaves_out(const FolderRules& rules, const fs::path& path,
                               const config::FolderFilterConfig& filters) const {
    return rules.excludes(path, false) || excluded_by_filters(path, filters);
}

namespace {

// Everything that decides which files of the folder belong to the index and how, as one text: a walk done under
// other filters does not stand for this one.
std::string walk_filters_of(const FilesProvider& provider, const config::FolderConfig& folder) {
    constexpr char unit = '\x1f';
    constexpr char record = '\x1e';
    std::string out = provider.include_hidden_files ? "hidden" : "no-hidden";
    const auto list = [&](std::string_view name, const std::vector<std::string>& items) {
        out += record;
        out += name;
        for (const auto& item : items) {
            out += unit;
            out += item;
        }
    };
    list("ignored", provider.ignored_extensions);
    const auto& filters = folder.filters;
    out += record;
    out += filters.allowed_extensions ? "allowed" : "any";
    if (filters.allowed_extensions) list("allowed", *filters.allowed_extensions);
    list("excluded", filters.excluded_extensions);
    list("patterns", filters.excluded_patterns);
    out += record;
    out += fmt::format("limit{}", filters.max_file_size_mb.value_or(provider.max_file_size_mb));
    return out;
}

// A name that is not valid UTF-8 cannot be a row's path (the row's text would name another file): the file is
// listed among the run's skipped entries, under its name with the invalid bytes replaced, so the user sees it.
bool left_out_for_its_name(const fs::path& path, const std::string& shown, DiscoveryResult& result) {
    if (core::is_valid_utf8(path.native())) return false;
    log::warn(discovery_log, fmt::format("Not indexing '{}': its name is not valid UTF-8", shown));
    result.push_skipped(shown, shown, "el nombre del archivo no es UTF-8 válido; cámbiale el nombre para indexarlo");
    return true;
}

// A file over its folder's size limit is counted among the run's skipped entries, by its path, whenever a run
// lists it or finds it still recorded unread.
void count_too_large(DiscoveryResult& result, const std::string& key, const std::optional<std::string>& too_large) {
    if (too_large) result.push_skipped(key, key, *too_large);
}

// Files a path that is on disk and belongs to the index under what its stored row (if any) says: new, kept out by
// the user, deleted here by the user, changed, or unchanged when `changed` says it is not.
void list_present_file(std::string key, const config::FolderConfig& folder, const FileSyncRow* row,
                       const std::optional<std::string>& too_large, const std::optional<TimePoint>& modified,
                       bool changed, DiscoveryResult& result) {
    if (!row) {
        count_too_large(result, key, too_large);
        result.new_items.push_back(entry(std::nullopt, std::move(key), folder, folder.path, modified, ChangeKind::New));
    } else if (row->ignored.value_or(0) != 0) {
        // The user took it out of the index: a change on disk does not bring it back.
        ++result.unchanged_count;
    } else if (row->deleted_locally.value_or(0) != 0) {
        result.locally_deleted_items.push_back(
            entry(row->id, std::move(key), folder, folder.path, std::nullopt, ChangeKind::LocallyDeleted));
    } else if (changed) {
        count_too_large(result, key, too_large);
        result.updated_items.push_back(entry(row->id, std::move(key), folder, folder.path, modified, ChangeKind::Modified));
    } else {
        count_too_large(result, key, too_large);
        ++result.unchanged_count;
    }
}

// A file with names in two folders of one run is listed once: the other names a watched change lists may be
// listed again by the other folder's own look.
void drop_repeated(std::vector<DiscoveredItem>& items) {
    std::unordered_set<std::string_view> seen;
    seen.reserve(items.size());
    std::vector<bool> repeated(items.size(), false);
    bool any = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        repeated[i] = !seen.insert(items[i].key).second;
        any = any || repeated[i];
    }
    if (!any) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (repeated[i]) continue;
        if (kept != i) items[kept] = std::move(items[i]);
        ++kept;
    }
    items.resize(kept);
}

void drop_repeated_updates(DiscoveryResult& result) {
    drop_repeated(result.updated_items);
    drop_repeated(result.locally_deleted_items);
}

}  // namespace

// A file the walk listed, as it was met: its path and status, or a name that cannot be a row's path.
struct FilesProvider::Walked {
    std::string key;
    FileStamp stamp;
    bool bad_name = false;
};

core::Result<void> FilesProvider::list_folder(const config::FolderConfig& folder, const FolderRules& rules,
                                              std::vector<Walked>& walked,
                                              const core::CancellationToken& cancel) const {
    std::uint64_t counted = 0;
    bool cancelled = false;
    rules.walk([&](const fs::path& path, const struct stat& status) {
        const bool is_file = S_ISREG(status.st_mode);
        if (counted % 100 == 0 && cancel.is_cancelled()) {
            cancelled = true;
            return false;
        }
        ++counted;
        if (!is_file || excluded_by_filters(path, folder.filters)) return true;
        // The walk's status answers the size, the time and the stamp.
        walked.push_back(Walked{path.native(), stamp_of(status), !core::is_valid_utf8(path.native())});
        return true;
    });
    if (cancelled) return core::fail(sync_cancelled());
    return {};
}

void FilesProvider::compare_walked(const config::FolderConfig& folder, std::vector<Walked>& walked,
                                   const Stored& stored, std::vector<bool>& met, DiscoveryResult& result) const {
    const std::uint32_t limit = folder.filters.max_file_size_mb.value_or(max_file_size_mb);
    met.assign(stored.rows.size(), false);
    for (auto& file : walked) {
        if (file.bad_name) {
            const fs::path path(file.key);
            (void)left_out_for_its_name(path, path_text(path), result);
            continue;
        }
        const std::optional<FileStamp> stamp = file.stamp;
        const auto too_large = file_too_large_reason(static_cast<std::uint64_t>(file.stamp.size), limit);
        const auto modified = modified_time_of(file.stamp);
        const auto found = stored.by_key.find(std::string_view(file.key));
        const FileSyncRow* row = found == stored.by_key.end() ? nullptr : &stored.rows[found->second];
        // Met here as a file that belongs: the stale check has nothing to ask of its row.
        if (row) met[found->second] = true;
        // Changed on disk, or its size now gives another answer than the one recorded.
        const bool changed = row && (!looks_unchanged(stamp, *row, modified) || recorded_skip(*row) != too_large);
        list_present_file(std::move(file.key), folder, row, too_large, modified, changed, result);
    }
}

std::vector<FilesProvider::OtherName> FilesProvider::other_names_of(const fs::path& path,
                                                                  const std::string& key) const {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink < 2) return {};
    // The stamp a row keeps begins with the file's device and inode (file_times.h).
    const std::string identity = fmt::format("stat1:{}:{}:", static_cast<std::uint64_t>(status.st_dev),
                                             static_cast<std::uint64_t>(status.st_ino));
    auto connection = pool_->acquire();
    if (!connection) return {};
    std::vector<OtherName> others;
    // The other names may lie in any configured folder; a folder this run leaves alone (removed since it was
    // built, or another path of a folder configured before it) is not written through them.
    for (const auto& folder : folders) {
        if (folder_retired_after(folder.path, built_at()) || same_folder_before(folder)) continue;
        std::vector<FileSyncRow> rows;
        const std::vector<store::Param> params{folder.path, static_cast<std::int64_t>(identity.size()), identity, key};
        if (auto read = read_stored_rows(**connection, folder.path,
                                         std::string(stored_files_query) + " AND substr(hash, 1, ?) = ? AND path <> ?",
                                         params, rows);
            !read) {
            log::warn(discovery_log, fmt::format("Could not look for the other names of '{}': {}", key,
                                                 read.error().message()));
            continue;
        }
        for (auto& row : rows) others.push_back(OtherName{&folder, std::move(row)});
    }
    return others;
}

void FilesProvider::incremental_step(const config::FolderConfig& folder, const FolderRules& rules,
                                     const FolderPendingChanges& changes, const Stored& stored,
                                     DiscoveryResult& result) const {
    std::unordered_set<std::string> listed;
    const auto look_at = [&](const fs::path& path) {
        // What the walk would leave out stays out; a stored row of it, or of a path that is no file any more, is
        // the stale check's.
        if (leaves_out(rules, path, folder.filters) || presence_of(path) != Presence::Present) return;
        std::string key = path_text(path);
        if (left_out_for_its_name(path, key, result)) return;
        if (!listed.insert(key).second) return;
        const auto too_large = size_skip_reason(path, folder.filters);
        const auto modified = file_modified_time(path);
        const FileSyncRow* row = stored.find(key);
        // A file written through one of its names (hard links) changed under the others too: they are read again
        // with it, as the next walk would find them changed.
        auto others = other_names_of(path, key);
        // The watcher saw it change: it is read again.
        list_present_file(std::move(key), folder, row, too_large, modified, true, result);
        for (const auto& [owner, other] : others) {
            const fs::path other_path(other.path);
            std::optional<FolderRules> own_rules;
            if (owner != &folder) own_rules.emplace(rules_of(*owner));
            if (!listed.insert(other.path).second || leaves_out(own_rules ? *own_rules : rules, other_path, owner->filters) ||
                presence_of(other_path) != Presence::Present) {
                continue;
            }
            list_present_file(other.path, *owner, &other, size_skip_reason(other_path, owner->filters),
                              file_modified_time(other_path), true, result);
        }
    };
    for (const auto& path : changes.created) look_at(path);
    for (const auto& path : changes.modified) {
        if (!changes.created.contains(path)) look_at(path);
    }
    for (const auto& path : changes.deleted) {
        std::string key = path_text(path);
        if (const FileSyncRow* row = stored.find(key)) {
            // A path deleted and then written again is handled by the modified set and the stale check.
            if (presence_of(path) != Presence::Missing || kept_away(folder, *row, result)) continue;
            result.deleted_items.push_back(entry(row->id, std::move(key), folder, folder.path, std::nullopt, ChangeKind::Deleted));
        }
    }
}

void FilesProvider::recheck_skipped(const config::FolderConfig& folder, const FolderRules& rules, const Stored& stored,
                                    const FolderPendingChanges& changes, DiscoveryResult& result) const {
    for (const auto& row : stored.rows) {
        const auto recorded = recorded_skip(row);
        if (!recorded || row.ignored.value_or(0) != 0 || row.deleted_locally.value_or(0) != 0) continue;
        const fs::path path(row.path);
        if (changes.created.contains(path) || changes.modified.contains(path) || changes.deleted.contains(path)) continue;
        // A file gone or now filtered out is the stale check's.
        if (presence_of(path) != Presence::Present || leaves_out(rules, path, folder.filters)) continue;
        const auto too_large = size_skip_reason(path, folder.filters);
        count_too_large(result, row.path, too_large);
        if (too_large == recorded) {
            ++result.unchanged_count;
        } else {
            result.updated_items.push_back(
                entry(row.id, row.path, folder, folder.path, file_modified_time(path), ChangeKind::Modified));
        }
    }
}

void FilesProvider::recheck_unchanged_folder(const config::FolderConfig& folder, DiscoveryResult& result) const {
    std::error_code ec;
    if (!fs::is_directory(folder.path, ec)) return;  // not reachable now: its next full look says why
    auto rows = read_folder_files(*pool_, folder.path, true);
    if (!rows) {
        log::warn(discovery_log, fmt::format("Could not look again at the unread files of '{}': {}", folder.name,
                                          rows.error().message()));
        return;
    }
    Stored stored(std::move(*rows));
    recheck_skipped(folder, rules_of(folder), stored, FolderPendingChanges{}, result);
}

void FilesProvider::note_devices_met(const config::FolderConfig& folder, const std::vector<Walked>* walked,
                                     const FolderPendingChanges* changes) const {
    struct stat top {};
    if (::stat(folder.path.c_str(), &top) != 0) return;
    const auto own = static_cast<std::uint64_t>(top.st_dev);
    std::map<std::uint64_t, fs::path> devices;  // each with a file met on it
    std::uint64_t last = own;
    const auto met = [&](std::uint64_t device, const fs::path& file) {
        if (device == last) return;
        last = device;
        if (device != own) devices.try_emplace(device, file);
    };
    if (walked) {
        for (const auto& file : *walked) met(file.stamp.device, file.key);
    }
    if (changes) {
        for (const auto* paths : {&changes->created, &changes->modified}) {
            for (const auto& path : *paths) {
                struct stat info {};
                if (::lstat(path.c_str(), &info) == 0) met(static_cast<std::uint64_t>(info.st_dev), path);
            }
        }
    }
    // The mount table is read only for a folder with files on other devices than its root's.
    if (devices.empty()) return;
    const fs::path root(folder.path);
    note_inner_devices(folder.path, devices,
                       processing_.mounts_below ? processing_.mounts_below(root) : mount_points_below(root));
}

bool FilesProvider::kept_away(const config::FolderConfig& folder, const FileSyncRow& row, DiscoveryResult& result) const {
    const auto place = away_mount_point(*pool_, folder.path, folder.path, row.path, row.hash);
    if (!place) return false;
    std::string key = path_text(*place);
    if (std::ranges::find(result.away, key) == result.away.end()) {
        log::warn(discovery_log, fmt::format("Skipping folder '{}': its disk is not mounted", key));
        result.away.push_back(std::move(key));
    }
    return true;
}

void FilesProvider::stale_check(const config::FolderConfig& folder, const FolderRules& rules, const Stored& stored,
                                DiscoveryResult& result, const std::vector<bool>* met) const {
    std::unordered_set<std::string> listed;
    for (const auto& item : result.deleted_items) listed.insert(item.key);
    for (std::size_t i = 0; i < stored.rows.size(); ++i) {
        const auto& row = stored.rows[i];
        if ((met && (*met)[i]) || row.deleted_locally.value_or(0) != 0 || listed.contains(row.path)) continue;
        const fs::path path(row.path);
        const Presence presence = presence_of(path);
        if (presence == Presence::Unknown) continue;  // unreadable is not gone
        // A file over the size limit keeps its row, which says why it is not indexed.
        if (presence == Presence::Present && !leaves_out(rules, path, folder.filters)) continue;
        if (presence == Presence::Missing && kept_away(folder, row, result)) continue;
        result.deleted_items.push_back(entry(row.id, row.path, folder, folder.name, std::nullopt, ChangeKind::Deleted));
        listed.insert(row.path);
    }
}

core::Result<void> FilesProvider::look_at_folder(const config::FolderConfig& folder, bool full_walk,
                                                 const FolderPendingChanges& changes, std::uint64_t generation,
                                                 const std::string& walk_filters, DiscoveryResult& result,
                                                 const core::CancellationToken& cancel) const {
    // A folder that is away keeps its rows; a walk once it is back tells what changed meanwhile. Within this run
    // it is not looked at again.
    const auto away = [&](const std::string& reason) {
        pending_queue_->request_full_walk(folder.path);
        if (full_walk) pending_queue_->mark_walk_failed(folder.path, pending_queue_->walk_generation(), built_at());
        log::warn(discovery_log, fmt::format("Skipping folder '{}': {}", folder.name, reason));
        result.push_skipped(folder.path, folder.name, reason);
    };
    if (const auto root = check_folder_root(*pool_, folder.path); !root.available()) {
        away(root.reason);
        return {};
    }
    core::Result<void> outcome;
    const FolderRules rules = rules_of(folder);
    std::vector<Walked> walked;
    core::Result<void> listed;
    core::Result<std::vector<FileSyncRow>> rows;
    if (full_walk) {
        // The folder's rows are read while its tree is listed: at a hundred thousand files each takes about as
        // long, and the user waits for both.
        std::future<core::Result<std::vector<FileSyncRow>>> loading;
        try {
            loading = std::async(std::launch::async, [&] { return load_folder_files(*pool_, folder.path); });
        } catch (const std::system_error&) {
            // No thread to spare: read after the walk.
        }
        listed = list_folder(folder, rules, walked, cancel);
        rows = loading.valid() ? loading.get() : load_folder_files(*pool_, folder.path);
    } else {
        rows = load_folder_files(*pool_, folder.path);
    }
    if (!rows) {
        outcome = core::fail(sync_database_error(rows.error()));
    } else {
        Stored stored(std::move(*rows));
        std::vector<bool> met;
        const std::size_t deleted_before = result.deleted_items.size();
        if (full_walk) {
            outcome = listed;
            if (outcome) note_devices_met(folder, &walked, nullptr);
            if (outcome) compare_walked(folder, walked, stored, met, result);
        } else {
            note_devices_met(folder, nullptr, &changes);
            incremental_step(folder, rules, changes, stored, result);
            recheck_skipped(folder, rules, stored, changes, result);
        }
        // Looked at again before anything is taken for deleted: the disk may have gone during the walk.
        if (const auto root = check_folder_root(*pool_, folder.path); outcome && !root.available()) {
            result.deleted_items.erase(result.deleted_items.begin() + static_cast<std::ptrdiff_t>(deleted_before),
                                       result.deleted_items.end());
            away(root.reason);
            return {};
        }
        if (outcome && full_walk) pending_queue_->mark_walked(folder.path, walk_filters, generation, built_at());
        if (outcome) stale_check(folder, rules, stored, result, full_walk ? &met : nullptr);
    }
    if (!outcome) {
        if (outcome.error().is(SyncError::Cancelled)) return core::fail(outcome.error());
        if (full_walk) pending_queue_->mark_walk_failed(folder.path, generation, built_at());
        log::warn(discovery_log, fmt::format("Skipping folder '{}': {}", folder.name, outcome.error().message()));
        result.push_skipped(folder.path, folder.name, sync_error_to_string(outcome.error()));
    }
    return {};
}

const config::FolderConfig* FilesProvider::same_folder_before(const config::FolderConfig& folder) const {
    struct stat own {};
    if (::stat(folder.path.c_str(), &own) != 0 || !S_ISDIR(own.st_mode)) return nullptr;
    for (const auto& earlier : folders) {
        if (&earlier == &folder) return nullptr;
        struct stat other {};
        if (::stat(earlier.path.c_str(), &other) == 0 && other.st_dev == own.st_dev && other.st_ino == own.st_ino) {
            return &earlier;
        }
    }
    return nullptr;
}

void FilesProvider::leave_to_first(const config::FolderConfig& folder, const config::FolderConfig& first,
                                   DiscoveryResult& result) const {
    (void)pending_queue_->take_folder(folder.path, built_at());
    log::info(discovery_log, fmt::format("Folder '{}' is '{}' under another path: indexed once, as '{}'", folder.path,
                                         first.path, first.path));
    auto rows = load_folder_files(*pool_, folder.path);
    if (!rows) return;
    // A row whose path is the first folder's too ("/docs/" and "/docs") is that folder's own.
    const auto kept = fs::path(first.path).lexically_normal();
    for (const auto& row : *rows) {
        const auto relative = fs::path(row.path).lexically_normal().lexically_relative(kept);
        if (!relative.empty() && *relative.begin() != "..") continue;
        result.deleted_items.push_back(entry(row.id, row.path, folder, folder.name, std::nullopt, ChangeKind::Deleted));
    }
}

core::Result<DiscoveryResult> FilesProvider::discover(const SyncState& state, const core::CancellationToken& cancel) const {
    // Changes an unfinished run took are looked at again.
    pending_queue_->restore_taken();
    auto result = DiscoveryResult::make("files");
    result.changes_only = true;
    for (const auto& folder : folders) {
        if (cancel.is_cancelled()) return core::fail(sync_cancelled());
        // Removed since this run was built (and maybe added back): the runs built after that walk it.
        if (folder_retired_after(folder.path, built_at())) continue;
        if (const auto* first = same_folder_before(folder)) {
            leave_to_first(folder, *first, result);
            continue;
        }
        // Taken before anything of the folder is read: a walk begun now answers the requests made until now.
        const auto generation = pending_queue_->walk_generation();
        const auto changes = pending_queue_->take_folder(folder.path, built_at());
        const std::string walk_filters = walk_filters_of(*this, folder);
        const bool full_walk =
            !state.last_sync_at || pending_queue_->needs_full_walk(folder.path, walk_filters, built_at());
        if (!full_walk && changes.empty()) {
            recheck_unchanged_folder(folder, result);
            continue;
        }
        // A folder's first look in this process, or a walk of every folder, lists what is old, not what arrived.
        if (full_walk && !(state.last_sync_at && pending_queue_->walked_in_process(folder.path, walk_filters, built_at()))) {
            result.changes_only = false;
        }
        TRY(look_at_folder(folder, full_walk, changes, generation, walk_filters, result, cancel));
    }
    drop_repeated_updates(result);
    log::info(discovery_log, fmt::format("Discovered: {} new, {} updates, {} deletes, {} unchanged", result.new_items.size(),
                                      result.updated_items.size(), result.deleted_items.size(), result.unchanged_count));
    return result;
}

bool FilesProvider::has_queued_changes() const {
    return std::any_of(folders.begin(), folders.end(), [&](const auto& folder) {
        const bool wanted = pending_queue_->count_for_folder(folder.path, built_at()) > 0 ||
                            pending_queue_->walk_wanted(folder.path, walk_filters_of(*this, folder), built_at());
        return wanted && !same_folder_before(folder);
    });
}

core::Result<DiscoveryResult> FilesProvider::take_queued_changes(const core::CancellationToken& cancel) const {
    auto result = DiscoveryResult::make("files");
    for (const auto& folder : folders) {
        if (cancel.is_cancelled()) return core::fail(sync_cancelled());
        if (same_folder_before(folder)) {
            if (pending_queue_->count_for_folder(folder.path, built_at()) > 0) {
                (void)pending_queue_->take_folder(folder.path, built_at());
            }
            continue;
        }
        const std::string walk_filters = walk_filters_of(*this, folder);
        if (pending_queue_->walk_wanted(folder.path, walk_filters, built_at())) {
            // A walk asked for since the run's discovery (a flood, a folder added, the user's request): done now,
            // as the run's own discovery would; it answers the queued paths too.
            const auto generation = pending_queue_->walk_generation();
            const auto changes = pending_queue_->take_folder(folder.path, built_at());
            TRY(look_at_folder(folder, true, changes, generation, walk_filters, result, cancel));
            continue;
        }
        if (pending_queue_->count_for_folder(folder.path, built_at()) == 0) continue;
        const auto changes = pending_queue_->take_folder(folder.path, built_at());
        if (!check_folder_root(*pool_, folder.path).available()) {
            // Away: nothing of it is taken for deleted; the walk once it is back looks at what changed.
            pending_queue_->request_full_walk(folder.path);
            continue;
        }
        // Only the rows of the changed paths: the folder may hold many thousands.
        std::vector<FileSyncRow> rows;
        {
            // Given back before the changes are looked at: that takes connections of its own.
            auto connection = pool_->acquire();
            if (!connection) return core::fail(sync_database_error(connection.error()));
            std::unordered_set<std::string> asked;
            for (const auto* set : {&changes.created, &changes.modified, &changes.deleted}) {
                for (const auto& path : *set) {
                    std::string key = path_text(path);
                    if (!asked.insert(key).second) continue;
                    const store::Param params[] = {folder.path, key};
                    if (auto read = read_stored_rows(**connection, folder.path,
                                                     std::string(stored_files_query) + " AND path = ?", params, rows);
                        !read) {
                        return core::fail(sync_database_error(read.error()));
                    }
                }
            }
        }
        const Stored stored(std::move(rows));
        const FolderRules rules = rules_of(folder);
        incremental_step(folder, rules, changes, stored, result);
        // The changed paths' rows only: one that the rule now leaves out, or that is no file any more, goes.
        stale_check(folder, rules, stored, result);
    }
    drop_repeated_updates(result);
    return result;
}

SyncState FilesProvider::next_sync_state(const SyncState& state, const DiscoveryResult&) const {
    pending_queue_->commit_taken();
    SyncState next = state;
    next.last_sync_at = std::chrono::system_clock::now();
    next.pagination_cursor.reset();
    return next;
}

}  // namespace lumora::sync
