// The page's access to local files (generated images and videos, previews): a file path turned into an address
// of the "asset" scheme is served only when its real path, after resolving links and "..", lies inside one of
// the scope's folders.
//
//   out of scope, or not readable  → 403      missing → 404      one byte range → 206 with Content-Range
//   several byte ranges → 206 multipart/byteranges      any other failure → 500
//
// Thread-safety: a LocalFileScope is immutable; `serve_local_file` may run on any thread at once.
#pragma once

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

    // True when the real path of `path` lies inside a root (the file must exist).
    bool allows(const std::filesystem::path& path) const;

private:
    std::vector<std::filesystem::path> roots_;
};

// `path` is the file path as the page asked for it (already percent-decoded); `range` the Range header or empty.
AssetResponse serve_local_file(const LocalFileScope& scope, const std::filesystem::path& path,
                               std::string_view range, std::string_view origin);

}  // namespace lumora::host
