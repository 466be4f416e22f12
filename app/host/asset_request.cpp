#include "host/asset_request.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/codec/hex.h"

namespace lumora::host {

const char* const kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' asset: data: blob:; "
    "media-src 'self' asset: data: blob:; font-src 'self' data:; worker-src 'self' blob:; connect-src 'self'; "
    "object-src 'none'; base-uri 'self'; form-action 'none'; frame-ancestors 'none'";

namespace {

std::string_view extension_of(std::string_view key) {
    auto slash = key.rfind('/');
    std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot);
}

bool starts_with_bytes(std::string_view bytes, std::string_view magic) { return bytes.substr(0, magic.size()) == magic; }

}  // namespace

long read_file_body(const FileBody& body, std::uint64_t at, char* out, std::size_t size) {
    if (at >= body.length || size == 0) return 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, body.length - at));
    for (;;) {
        const ssize_t n = ::pread(body.file->get(), out, want, static_cast<off_t>(body.offset + at));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;  // the file is shorter than when it was answered
        return n > 0 ? static_cast<long>(n) : -1;
    }
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            if (auto byte = core::hex_decode(text.substr(i + 1, 2))) {
                out += static_cast<char>(byte->front());
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string content_type_for(std::string_view key, std::string_view bytes) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> by_extension{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".svg", "image/svg+xml"},
        {".json", "application/json"},
        {".txt", "text/plain"},
    }};
    const std::string_view ext = extension_of(key);
    for (const auto& [e, type] : by_extension)
        if (ext == e) return std::string(type);
    if (starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts_with_bytes(bytes, "\xff\xd8\xff")) return "image/jpeg";
    if (starts_with_bytes(bytes, "GIF87a") || starts_with_bytes(bytes, "GIF89a")) return "image/gif";
    if (starts_with_bytes(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
    if (starts_with_bytes(bytes, "wOF2")) return "font/woff2";
    if (starts_with_bytes(bytes, "wOFF")) return "font/woff";
    if (starts_with_bytes(bytes, std::string_view("\x00\x01\x00\x00", 4)) || starts_with_bytes(bytes, "true"))
        return "font/ttf";
    if (starts_with_bytes(bytes, "OTTO")) return "font/otf";
    if (starts_with_bytes(bytes, std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
    return "application/octet-stream";
}

namespace {

// The decoded path without its leading "/" ("index.html" for the root).
std::string asset_path(std::string_view request_path) {
    std::string_view raw = request_path;
    if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
    std::string path = percent_decode(raw);
    if (path.empty()) path = "index.html";
    else if (path.front() == '/') path.erase(0, 1);
    return path;
}

}  // namespace

std::optional<std::string> resolve_asset_key(const AssetSet& assets, std::string_view request_path) {
    const std::string path = asset_path(request_path);
    std::vector<std::string> candidates{path, path + ".html", path + "/index.html"};
    // Routes of the page (no extension) end at the page itself; a missing file with an extension is a 404.
    if (extension_of(path).empty()) candidates.emplace_back("index.html");
    for (const std::string& candidate : candidates) {
        std::string key = "/" + candidate;
        if (assets.stored(key)) return key;
    }
    return std::nullopt;
}

AssetResponse resolve_asset_request(const AssetSet& assets, std::string_view request_path, std::string_view origin) {
    AssetResponse response;
    response.headers = {
        {"Access-Control-Allow-Origin", std::string(origin)},
        {"Content-Security-Policy", kContentSecurityPolicy},
        {"X-Content-Type-Options", "nosniff"},
    };
    const std::optional<std::string> key = resolve_asset_key(assets, request_path);
    std::optional<std::string> bytes = key ? assets.get(*key) : std::nullopt;
    if (!bytes) {
        response.status = 404;
        response.content_type = "text/plain";
        response.body = "asset not found: " + asset_path(request_path);
        return response;
    }
    response.content_type = content_type_for(*key, *bytes);
    response.body = std::move(*bytes);
    return response;
}

}  // namespace lumora::host
