// Unpacking an archive plugin's download into its folder, and finding its executable in the unpacked tree.
//
// Nothing is ever written outside the destination folder: entries with an absolute name, a drive prefix or a ".."
// component are skipped; a symbolic link must name a relative path without ".." (so no chain of links leads out),
// and a hard link must name an entry inside the folder, else unpacking stops; libarchive's secure flags refuse to
// write through a link as well. Zip entry names are split at "/" and "\"; tar names at "/". Modification times
// are kept for tar entries; permissions and owners are never taken from the archive.
//
// Thread-safety: both functions may run on several threads at once for different folders. extract_plugin_archive
// blocks: run it on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error.h"
#include "plugins/plugin_catalog.h"

namespace lumora::plugins {

// How much one archive may unpack to: a small download must not fill the disk or the folder.
struct ArchiveLimits {
    std::uint64_t max_unpacked_bytes = std::uint64_t{1} << 29;  // 512 MiB of file contents
    std::uint64_t max_entries = 20'000;
};

// Unpacks `archive` into `destination` (created when missing). Failures: PluginError::Io when the file cannot be
// opened or a zip entry cannot be written; PluginError::ExtractionFailed with "zip open failed: {}",
// "zip entry error: {}" or "tar.gz extraction failed: {}" (libarchive's text, or the limit that was passed)
// otherwise. On a failure, what the unpacking had written is removed again; what the folder held before stays.
core::Result<void> extract_plugin_archive(std::string_view plugin_id, const std::filesystem::path& archive,
                                          const std::filesystem::path& destination, ArchiveType type,
                                          const ArchiveLimits& limits = {});

// The path of the entry named `name` in `folder`, else depth-first in its subfolders (links followed, each folder
// visited once) in listing order: a match directly in a folder wins over any in its subfolders. Failures:
// PluginError::Io when `folder` cannot be listed; ExtractionFailed "Binary '{}' not found after extraction".
core::Result<std::filesystem::path> find_plugin_binary(std::string_view plugin_id, const std::filesystem::path& folder,
                                                       std::string_view name);

}  // namespace lumora::plugins
