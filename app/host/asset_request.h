// How the window's own scheme (and the test host's HTTP server) answers a page request from the embedded front
// end: request path → file, content type and headers.
//
// Resolution: one trailing "/" is dropped, the path is percent-decoded, "" means "index.html", and the
// candidates path, path + ".html", path + "/index.html" are tried in this order. A path whose last segment has
// no extension (a route of the single-page application) finally falls back to "/index.html"; a missing file with
// an extension ("/assets/gone.js") is a 404, so a broken module load reports itself instead of receiving HTML.
//
// Every answer carries a content-security policy and "X-Content-Type-Options: nosniff": the page may load only
// its own scripts, and no remote content can run in it.
//
// Thread-safety: pure functions over an immutable AssetSet; call from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fs/unique_fd.h"
#include "host/asset_set.h"

namespace lumora::host {

// A body left on disk: `length` bytes of an open file from `offset`, read while the answer is sent.
struct FileBody {
    std::shared_ptr<const core::UniqueFd> file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When set, the body is this part of a file and `body` is empty.
    std::optional<FileBody> file;
};

// Reads up to `size` bytes of `body` at `at` (counted from the part's start) into `out`: the count read, 0 at
// the part's end, -1 with errno on failure (a file that ends early is EIO).
long read_file_body(const FileBody& body, std::uint64_t at, char* out, std::size_t size);

// The policy sent with every asset.
extern const char* const kContentSecurityPolicy;

// `origin` is the requesting page's origin ("lumora://app"), echoed in Access-Control-Allow-Origin.
AssetResponse resolve_asset_request(const AssetSet& assets, std::string_view path, std::string_view origin);

// The key of the file that answers `path` by the resolution above ("/index.html" for a route of the page), or
// nothing for a 404.
std::optional<std::string> resolve_asset_key(const AssetSet& assets, std::string_view path);

// Percent-decodes `text`; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The content type of a file: by extension for pages, scripts, styles and SVG; by content for pictures and
// fonts; "application/octet-stream" otherwise.
std::string content_type_for(std::string_view key, std::string_view bytes);

}  // namespace lumora::host
