#include "plugins/plugin_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/fs/os_error.h"
#include "core/fs/own_file.h"
#include "core/fs/unique_fd.h"
#include "plugins/plugin_error.h"

namespace lumora::plugins {

namespace fs = std::filesystem;

namespace {

struct ArchiveReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct ArchiveWriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};
using ReadArchive = std::unique_ptr<archive, ArchiveReadCloser>;
using WriteArchive = std::unique_ptr<archive, ArchiveWriteCloser>;

std::string archive_text(archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? std::string(text) : std::string("unknown archive error");
}

// The relative path an entry name stands for, or nullopt when the name must be skipped (NUL, absolute, drive
// prefix, any ".."). Empty and "." components are dropped.
std::optional<fs::path> plugin_archive_relative_name(std::string_view name, bool split_backslash) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    if (name.starts_with('/') || (split_backslash && name.starts_with('\\'))) return std::nullopt;
    if (split_backslash && name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) {
        return std::nullopt;
    }
    fs::path out;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && name[end] != '/' && !(split_backslash && name[end] == '\\')) ++end;
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") out /= std::string(part);
        start = end + 1;
    }
    return out;
}

// A link target that cannot lead out of the folder, whatever other links exist: relative and without "..".
bool plugin_archive_link_stays_inside(std::string_view target) {
    if (target.empty() || target.starts_with('/')) return false;
    std::size_t start = 0;
    while (start <= target.size()) {
        std::size_t end = target.find('/', start);
        if (end == std::string_view::npos) end = target.size();
        if (target.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

const char* plugin_archive_entry_name(archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) name = archive_entry_pathname_utf8(entry);
    return name;
}

class Unpacker {
public:
    Unpacker(std::string_view plugin_id, ArchiveType type, const ArchiveLimits& limits)
        : id_(plugin_id), type_(type), limits_(limits) {}

    core::Result<void> run(int fd, const fs::path& destination) {
        ReadArchive reader(archive_read_new());
        WriteArchive writer(archive_write_disk_new());
        if (!reader || !writer) return core::fail(entry_failure("out of memory"));
        if (type_ == ArchiveType::Zip) {
            archive_read_support_format_zip_seekable(reader.get());
        } else {
            archive_read_support_filter_gzip(reader.get());
            archive_read_support_format_tar(reader.get());
        }
        int flags = ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT;
        if (type_ == ArchiveType::TarGz) flags |= ARCHIVE_EXTRACT_TIME;
        archive_write_disk_set_options(writer.get(), flags);
        if (archive_read_open_fd(reader.get(), fd, 64 * 1024) != ARCHIVE_OK) {
            return core::fail(open_failure(archive_text(reader.get())));
        }
        bool first = true;
        while (true) {
            archive_entry* entry = nullptr;
            const int status = archive_read_next_header(reader.get(), &entry);
            if (status == ARCHIVE_EOF) break;
            if (status < ARCHIVE_WARN) {
                return core::fail(first ? open_failure(archive_text(reader.get()))
                                        : entry_failure(archive_text(reader.get())));
            }
            first = false;
            // Every header counts, skipped ones too: reading them is work the archive makes us do.
            if (++entries_ > limits_.max_entries) {
                return core::fail(entry_failure(
                    fmt::format("the archive has more than {} entries", limits_.max_entries)));
            }
            TRY(unpack_entry(reader.get(), writer.get(), entry, destination));
        }
        if (archive_write_close(writer.get()) != ARCHIVE_OK) return core::fail(write_failure(archive_text(writer.get())));
        return {};
    }

private:
    std::string too_large_text() const {
        return fmt::format("the unpacked contents pass the limit of {} bytes", limits_.max_unpacked_bytes);
    }
    core::Error open_failure(std::string text) const {
        if (type_ == ArchiveType::Zip) return make_error(PluginError::ExtractionFailed, id_, "zip open failed: " + text);
        return make_error(PluginError::ExtractionFailed, id_, "tar.gz extraction failed: " + text);
    }
    core::Error entry_failure(std::string text) const {
        if (type_ == ArchiveType::Zip) return make_error(PluginError::ExtractionFailed, id_, "zip entry error: " + text);
        return make_error(PluginError::ExtractionFailed, id_, "tar.gz extraction failed: " + text);
    }
    // Writing to disk: an I/O error for zip entries, an unpacking failure for tar archives.
    core::Error write_failure(std::string text) const {
        if (type_ == ArchiveType::Zip) return make_error(PluginError::Io, text);
        return make_error(PluginError::ExtractionFailed, id_, "tar.gz extraction failed: " + text);
    }

    core::Result<void> unpack_entry(archive* reader, archive* writer, archive_entry* entry, const fs::path& destination) {
        const char* raw_name = plugin_archive_entry_name(entry);
        const bool zip = type_ == ArchiveType::Zip;
        if (raw_name == nullptr) return {};
        const auto relative = plugin_archive_relative_name(raw_name, zip);
        if (!relative || relative->empty()) return {};
        const mode_t kind = archive_entry_filetype(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        if (hardlink != nullptr) {
            const auto target = plugin_archive_relative_name(hardlink, zip);
            if (!target || target->empty()) {
                return core::fail(entry_failure(fmt::format("link '{}' leads outside the plugin folder", raw_name)));
            }
            archive_entry_set_hardlink(entry, (destination / *target).c_str());
        } else if (kind == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (target == nullptr || !plugin_archive_link_stays_inside(target)) {
                return core::fail(entry_failure(fmt::format("link '{}' leads outside the plugin folder", raw_name)));
            }
        } else if (kind != AE_IFREG && kind != AE_IFDIR) {
            return {};  // devices, pipes and sockets have no place in a plugin
        }
        // A size announced past what is left is refused before the file is made: the writer would set the file
        // to that size even when its data never comes.
        if (kind == AE_IFREG && archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
            static_cast<std::uint64_t>(archive_entry_size(entry)) > limits_.max_unpacked_bytes - unpacked_) {
            return core::fail(entry_failure(too_large_text()));
        }
        const fs::path output = destination / *relative;
        archive_entry_set_pathname(entry, output.c_str());
        // Never the archive's owners or special bits: an ordinary file of the user.
        if (kind == AE_IFDIR) archive_entry_set_perm(entry, 0755);
        else if (kind == AE_IFREG) archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0100) ? 0755 : 0644);
        if (archive_write_header(writer, entry) < ARCHIVE_WARN) return core::fail(write_failure(archive_text(writer)));
        TRY(copy_data(reader, writer));
        if (archive_write_finish_entry(writer) < ARCHIVE_WARN) return core::fail(write_failure(archive_text(writer)));
        return {};
    }

    core::Result<void> copy_data(archive* reader, archive* writer) {
        while (true) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int status = archive_read_data_block(reader, &block, &size, &offset);
            if (status == ARCHIVE_EOF) return {};
            if (status < ARCHIVE_WARN) return core::fail(entry_failure(archive_text(reader)));
            // Counted as the data comes out, so a small archive that expands without end stops at the limit.
            if (size > limits_.max_unpacked_bytes - unpacked_) return core::fail(entry_failure(too_large_text()));
            unpacked_ += size;
            if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
                return core::fail(write_failure(archive_text(writer)));
            }
        }
    }

    std::string id_;
    ArchiveType type_;
    ArchiveLimits limits_;
    std::uint64_t entries_ = 0;
    std::uint64_t unpacked_ = 0;  // never above limits_.max_unpacked_bytes
};

core::Error plugin_archive_fs_error(const std::error_code& code) {
    return make_error(PluginError::Io, core::os_error(code.value()).message());
}

// Depth-first search; `visited` holds the canonical folders already searched, so a link back up never loops.
std::optional<fs::path> plugin_archive_search(const fs::path& folder, std::string_view name, std::set<fs::path>& visited,
                                              std::optional<core::Error>& top_error, bool top) {
    std::error_code code;
    const fs::path candidate = folder / std::string(name);
    if (fs::exists(fs::symlink_status(candidate, code))) return candidate;
    const fs::path canonical = fs::weakly_canonical(folder, code);
    if (!code && !visited.insert(canonical).second) return std::nullopt;
    fs::directory_iterator it(folder, code);
    if (code) {
        if (top) top_error = plugin_archive_fs_error(code);
        return std::nullopt;
    }
    for (const fs::directory_iterator end; it != end; it.increment(code)) {
        if (code) {
            if (top) top_error = plugin_archive_fs_error(code);
            return std::nullopt;
        }
        std::error_code kind_code;
        if (!it->is_directory(kind_code)) continue;
        if (auto found = plugin_archive_search(it->path(), name, visited, top_error, false)) return found;
    }
    if (code && top) top_error = plugin_archive_fs_error(code);
    return std::nullopt;
}

// Every entry under `root` (links not followed), as it stands before unpacking.
std::set<fs::path> plugin_archive_tree(const fs::path& root) {
    std::set<fs::path> entries;
    std::error_code code;
    for (fs::recursive_directory_iterator it(root, code), end; !code && it != end; it.increment(code))
        entries.insert(it->path());
    return entries;
}

// Removes what unpacking added under `root`: every entry not in `before`, a new folder with all it holds.
void plugin_archive_remove_added(const fs::path& root, const std::set<fs::path>& before) {
    std::vector<fs::path> added;
    std::error_code code;
    for (fs::recursive_directory_iterator it(root, code), end; !code && it != end; it.increment(code)) {
        if (before.contains(it->path())) continue;
        added.push_back(it->path());
        it.disable_recursion_pending();  // removed whole below
    }
    for (const auto& path : added) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
}

}  // namespace

core::Result<void> extract_plugin_archive(std::string_view plugin_id, const fs::path& archive_path,
                                          const fs::path& destination, ArchiveType type, const ArchiveLimits& limits) {
    auto fd = core::open_own_file_for_reading(archive_path);
    if (!fd) return core::fail(make_error(PluginError::Io, fd.error().message()));
    // The plugin's folder itself is never a link planted under its name: what its folder holds is reached
    // through links the user made, not through one put at the folder's own name.
    if (auto made = core::make_own_folder(destination.parent_path(), destination); !made)
        return core::fail(make_error(PluginError::Io, made.error().message()));
    std::error_code code;
    // Entries are written under the folder's real path, so the secure-link check never trips on a link that
    // merely leads to the folder itself.
    const fs::path root = fs::canonical(destination, code);
    if (code) return core::fail(plugin_archive_fs_error(code));
    // A refused archive leaves nothing of itself behind: what it had unpacked (up to the size limit) is removed.
    const auto before = plugin_archive_tree(root);
    auto unpacked = Unpacker(plugin_id, type, limits).run(fd->get(), root);
    if (!unpacked) plugin_archive_remove_added(root, before);
    return unpacked;
}

core::Result<fs::path> find_plugin_binary(std::string_view plugin_id, const fs::path& folder, std::string_view name) {
    std::set<fs::path> visited;
    std::optional<core::Error> top_error;
    if (auto found = plugin_archive_search(folder, name, visited, top_error, true)) return *found;
    if (top_error) return core::fail(*top_error);
    return core::fail(make_error(PluginError::ExtractionFailed, plugin_id,
                                 fmt::format("Binary '{}' not found after extraction", name)));
}

}  // namespace lumora::plugins
