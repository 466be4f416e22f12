#include "host/local_file_request.h"

#include <glib.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>

#include "core/codec/hex.h"
#include "core/codec/random.h"

namespace lumora::host {

namespace {

namespace fs = std::filesystem;

bool inside(const fs::path& root, const fs::path& path) {
    auto r = root.begin(), p = path.begin();
    for (; r != root.end(); ++r, ++p)
        if (p == path.end() || *r != *p) return false;
    return true;
}

std::string video_or_other_type(const fs::path& path, std::string_view head) {
    const std::string ext = path.extension().string();
    if (ext == ".mp4" || ext == ".m4v") return "video/mp4";
    if (ext == ".webm") return "video/webm";
    if (ext == ".mp3") return "audio/mpeg";
    if (ext == ".wav") return "audio/wav";
    if (ext == ".pdf") return "application/pdf";
    return content_type_for(path.filename().string(), head);
}

struct ByteRange {
    std::uint64_t first, last;  // inclusive
};

// "bytes=a-b,c-,-n" → ranges within `size`, each at most one chunk; nothing when the header is malformed or no
// range fits.
std::optional<std::vector<ByteRange>> parse_ranges(std::string_view header, std::uint64_t size) {
    if (!header.starts_with("bytes=")) return std::nullopt;
    header.remove_prefix(6);
    std::vector<ByteRange> out;
    while (!header.empty()) {
        auto comma = header.find(',');
        std::string_view part = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        auto dash = part.find('-');
        if (dash == std::string_view::npos) return std::nullopt;
        std::string_view a = part.substr(0, dash), b = part.substr(dash + 1);
        std::uint64_t x = 0, y = 0;
        auto num = [](std::string_view t, std::uint64_t& v) {
            auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
            return ec == std::errc() && ptr == t.data() + t.size();
        };
        if (a.empty()) {  // the last y bytes
            if (!num(b, y) || y == 0) return std::nullopt;
            if (size == 0) continue;
            out.push_back({size - std::min({y, size, kLocalFileChunk}), size - 1});
        } else {
            if (!num(a, x) || (!b.empty() && !num(b, y))) return std::nullopt;
            if (x >= size) continue;
            if (b.empty() || y >= size) y = size - 1;
            if (y < x) return std::nullopt;
            out.push_back({x, std::min(y, x + kLocalFileChunk - 1)});
        }
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::uint64_t length_of(const ByteRange& br) { return br.last - br.first + 1; }

// Reads `length` bytes at `offset`; nothing when the file ends early or the read fails.
std::optional<std::string> read_part(std::ifstream& in, std::uint64_t offset, std::uint64_t length) {
    std::string out(length, '\0');
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(out.data(), static_cast<std::streamsize>(length));
    if (static_cast<std::uint64_t>(in.gcount()) != length) return std::nullopt;
    return out;
}

AssetResponse status_only(int status, std::string_view origin) {
    AssetResponse r;
    r.status = status;
    r.content_type = "text/plain";
    r.headers = {{"Access-Control-Allow-Origin", std::string(origin)},
                 {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox"},
                 {"X-Content-Type-Options", "nosniff"}};
    return r;
}

}  // namespace

LocalFileScope::LocalFileScope(const std::vector<fs::path>& roots) {
    for (const auto& root : roots) {
        std::error_code ec;
        fs::path real = fs::canonical(root, ec);
        if (!ec) roots_.push_back(std::move(real));
    }
}

LocalFileScope LocalFileScope::for_user(const fs::path& product_dir, std::string_view identifier) {
    std::vector<fs::path> roots{fs::path(g_get_user_data_dir()) / std::string(identifier), product_dir};
    for (GUserDirectory dir : {G_USER_DIRECTORY_DESKTOP, G_USER_DIRECTORY_DOCUMENTS, G_USER_DIRECTORY_DOWNLOAD})
        if (const char* p = g_get_user_special_dir(dir)) roots.emplace_back(p);
    return LocalFileScope(roots);
}

bool LocalFileScope::allows(const fs::path& path) const {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(path, ec);
    if (ec) return false;
    for (const auto& root : roots_)
        if (inside(root, real)) return true;
    return false;
}

AssetResponse serve_local_file(const LocalFileScope& scope, const fs::path& path, std::string_view range,
                               std::string_view origin) {
    std::error_code ec;
    // The scope first, so that outside it a missing file and an existing one answer alike.
    if (!path.is_absolute() || !scope.allows(path)) return status_only(403, origin);
    if (!fs::exists(path, ec)) return status_only(ec ? 500 : 404, origin);
    if (!fs::is_regular_file(path, ec)) return status_only(403, origin);
    const std::uint64_t size = fs::file_size(path, ec);
    if (ec) return status_only(500, origin);

    std::ifstream in(path, std::ios::binary);
    if (!in) return status_only(errno == EACCES ? 403 : 500, origin);
    char head_bytes[16] = {};
    in.read(head_bytes, sizeof head_bytes);
    const std::string_view head(head_bytes, static_cast<std::size_t>(in.gcount()));

    AssetResponse r = status_only(200, origin);
    r.content_type = video_or_other_type(path, head);
    r.headers.emplace_back("Accept-Ranges", "bytes");
    if (range.empty()) {
        if (size > kMaxWholeLocalFile) return status_only(500, origin);
        auto bytes = read_part(in, 0, size);
        if (!bytes) return status_only(500, origin);
        r.body = std::move(*bytes);
        return r;
    }
    auto ranges = parse_ranges(range, size);
    std::uint64_t total = 0;
    if (ranges)
        for (const ByteRange& br : *ranges) total += length_of(br);
    if (!ranges || total > kLocalFileChunk) {
        r = status_only(416, origin);
        r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return r;
    }
    r.status = 206;
    auto content_range = [&](const ByteRange& br) {
        return "bytes " + std::to_string(br.first) + "-" + std::to_string(br.last) + "/" + std::to_string(size);
    };
    if (ranges->size() == 1) {
        const ByteRange& br = ranges->front();
        auto bytes = read_part(in, br.first, length_of(br));
        if (!bytes) return status_only(500, origin);
        r.headers.emplace_back("Content-Range", content_range(br));
        r.body = std::move(*bytes);
        return r;
    }
    const std::string boundary = core::hex_encode(core::random_bytes(12));
    const std::string part_type = r.content_type;
    r.content_type = "multipart/byteranges; boundary=" + boundary;
    for (const ByteRange& br : *ranges) {
        auto bytes = read_part(in, br.first, length_of(br));
        if (!bytes) return status_only(500, origin);
        r.body += "--" + boundary + "\r\nContent-Type: " + part_type + "\r\nContent-Range: " + content_range(br) +
                  "\r\n\r\n" + *bytes + "\r\n";
    }
    r.body += "--" + boundary + "--\r\n";
    return r;
}

}  // namespace lumora::host
