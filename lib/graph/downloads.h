// Content downloads from Graph: hosted contents of Teams messages, OneDrive items, and OneDrive items saved as
// temporary files for a chat turn.
//
// The bearer token goes only to the Graph origin: a hosted-content URL on another host is refused, and a redirect
// to a download host is followed without the token. Temporary files get a sanitised name inside their folder
// (created with mode 0700) and are deleted when their handle is dropped.
//
// Thread-safety: as GraphClient; a TemporaryDownload is owned by one thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "graph/graph_client.h"

namespace lumora::graph {

// The body and its Content-Type; a missing or non-printable type becomes "image/png".
core::Result<GraphBytes> download_hosted_content(const GraphClient& client, std::string_view url);
core::Result<std::string> download_drive_item(const GraphClient& client, std::string_view item_id);

// A downloaded file that is removed when this handle is dropped.
class TemporaryDownload {
public:
    explicit TemporaryDownload(std::filesystem::path path) : path_(std::move(path)) {}
    TemporaryDownload(TemporaryDownload&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TemporaryDownload& operator=(TemporaryDownload&&) = delete;
    ~TemporaryDownload();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The longest name context_file_name gives, leaving room for the suffix of an atomic write within 255 bytes.
inline constexpr std::size_t context_name_bytes = 120;
// "ctx_{digest of the id}_{name}", the name reduced to a safe character set and cut on a character boundary (its
// extension kept) so that the whole takes at most context_name_bytes.
std::string context_file_name(std::string_view item_id, std::string_view file_name);
// Downloads the drive item into `folder` (e.g. <data>/onedrive_temp) under `context_file_name`.
core::Result<TemporaryDownload> download_context_item_file(const GraphClient& client, std::string_view item_id,
                                                           std::string_view file_name,
                                                           const std::filesystem::path& folder);

}  // namespace lumora::graph
