// The page's access to local files (generated images and videos, previews): a file path turned into an address
// of the "asset" scheme is served only when its real path, after resolving links and "..", lies inside one of
// the scope's folders.
//
//   out of scope (existing or not), or not readable → 403      missing inside the scope → 404
//   one byte range → 206 with Content-Range (an open range gets one chunk)
//   several byte ranges → 206 multipart/byteranges (416 when together above one chunk)
//   a file above kMaxWholeLocalFile asked for whole, any other failure → 500
//
// Only the bytes an answer carries are read. Every answer is sandboxed by its content-security policy, so a
// local HTML or SVG file opened as a document runs no script in the application's origin.
//
// Thread-safety: a LocalFileScope is immutable; `serve_local_file` may run on any thread at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "host/asset_request.h"

namespace lumora::host {

class LocalFileScope {
public:
    // Each root allows every file at any depth below it. Roots are resolved to their real paths once here;
    // a root that does not exist allows nothing.
    explicit LocalFileScope(const std::vector<std::filesystem::path>& roots);

    // The scope of the window: the framework folder of the application ($XDG_DATA_HOME/<identifier>), the
    // product folder, and the user's Desktop, Documents and Downloads folders.
    static LocalFileScope for_user(const std::filesystem::path& product_dir, std::string_view identifier);

    // True when the real path of `path` lies inside a root: links and ".." are resolved as far as the path
    // exists, the rest is taken as written.
    bool allows(const std::filesystem::path& path) const;

private:
    std::vector<std::filesystem::path> roots_;
};

// The most one answer carries of a range request, and the largest file sent whole.
inline constexpr std::uint64_t kLocalFileChunk = 16ull << 20;
inline constexpr std::uint64_t kMaxWholeLocalFile = 256ull << 20;

// `path` is the file path as the page asked for it (already percent-decoded); `range` the Range header or empty.
AssetResponse serve_local_file(const LocalFileScope& scope, const std::filesystem::path& path,
                               std::string_view range, std::string_view origin);

}  // namespace lumora::host
