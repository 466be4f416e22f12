// The page's access to local files (generated images and videos, previews): a file path turned into an address
// of the "asset" scheme is served only when its real path, after resolving links and "..", lies inside one of
// the scope's folders and not inside one of the program's own folders (its data: keys, configuration, database,
// tokens, the web view's storage). The program's generated-media folders are the one exception.
//
//   out of scope (existing or not), not a regular file, or not readable → 403      missing inside the scope → 404
//   no range → 200 with the whole file
//   one byte range → 206 with Content-Range (an open range gets one chunk)
//   several byte ranges → 206 multipart/byteranges (416 when together above one chunk)
//   any other failure → 500
//
// The file is opened once, without following a link at any step of its real path, and the opened file itself is
// checked (paths::open_checked): a regular file (a FIFO, device or /proc file is refused), inside the scope
// wherever it now lies (a folder or link swapped in after the check is refused, never served), and not a hard
// link to a file of the program's own folders. The answer is read from that descriptor. Whole files
// and single ranges stay on disk (`AssetResponse::file`) and are read while the answer is sent; only the parts
// of a multipart answer are read here.
// Every answer is sandboxed by its content-security policy, so a local HTML or SVG file opened as a document
// runs no script in the application's origin.
//
// Thread-safety: a LocalFileScope is immutable; `serve_local_file` may run on any thread at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/fs/unique_fd.h"
#include "host/asset_request.h"
#include "paths/path_policy.h"

namespace lumora::host {

class LocalFileScope {
public:
    // Each root allows every file at any depth below it; each excluded folder refuses every file below it,
    // unless a root lies deeper inside it. Both are resolved to their real paths once here (a folder that does
    // not exist yet is resolved as far as it exists, so a root created later is served).
    explicit LocalFileScope(const std::vector<std::filesystem::path>& roots,
                            const std::vector<std::filesystem::path>& excluded = {});

    // The user's side of the window's scope: `user_folders` (Desktop, Documents, Downloads) are roots, except
    // one that is the home folder itself or holds it (how a disabled folder reads in user-dirs.dirs); the
    // program's folders (`product_dir`, the framework folder) are excluded, and the generated-media folders of
    // the product folder are roots.
    static LocalFileScope for_folders(const std::filesystem::path& product_dir,
                                      const std::filesystem::path& framework_dir, const std::filesystem::path& home,
                                      const std::vector<std::filesystem::path>& user_folders);

    // The scope of the window, from the desktop's folders: for_folders with the framework folder
    // $XDG_DATA_HOME/<identifier> and the user's Desktop, Documents and Downloads folders.
    static LocalFileScope for_user(const std::filesystem::path& product_dir, std::string_view identifier);

    // True when the real path of `path` lies inside the scope: links and ".." are resolved as far as the path
    // exists, the rest is taken as written.
    bool allows(const std::filesystem::path& path) const;

    // The checks of an opened file: this scope, and the excluded folders' files refused by device and inode
    // (except those of roots inside them).
    paths::ReadScope read_scope() const;

private:
    bool allows_real(const std::filesystem::path& real) const;

    std::vector<std::filesystem::path> roots_;
    std::vector<std::filesystem::path> excluded_;
};

// The most one range answer carries.
inline constexpr std::uint64_t kLocalFileChunk = 16ull << 20;

// `path` is the file path as the page asked for it (already percent-decoded); `range` the Range header or empty.
AssetResponse serve_local_file(const LocalFileScope& scope, const std::filesystem::path& path,
                               std::string_view range, std::string_view origin);

// Opens the absolute, link-free path `real` for reading, one component at a time, refusing a link at any of
// them (ELOOP / ENOTDIR); a FIFO or device at the end does not block the open. The errno on failure.
core::Result<core::UniqueFd> open_without_links(const std::filesystem::path& real);

}  // namespace lumora::host
