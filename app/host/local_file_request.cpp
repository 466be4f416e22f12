#include "host/local_file_request.h"

#include <glib.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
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

// "bytes=a-b,c-,-n" → ranges within `size`; nothing when the header is malformed or no range fits.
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
            out.push_back({size - std::min(y, size), size - 1});
        } else {
            if (!num(a, x) || (!b.empty() && !num(b, y))) return std::nullopt;
            if (x >= size) continue;
            if (b.empty() || y >= size) y = size - 1;
            if (y < x) return std::nullopt;
            out.push_back({x, y});
        }
    }
    if (out.empty()) return std::nullopt;
    return out;
}

AssetResponse status_only(int status, std::string_view origin) {
    AssetResponse r;
    r.status = status;
    r.content_type = "text/plain";
    r.headers = {{"Access-Control-Allow-Origin", std::string(origin)}, {"X-Content-Type-Options", "nosniff"}};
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
    const fs::path real = fs::canonical(path, ec);
    if (ec) return false;
    for (const auto& root : roots_)
        if (inside(root, real)) return true;
    return false;
}

AssetResponse serve_local_file(const LocalFileScope& scope, const fs::path& path, std::string_view range,
                               std::string_view origin) {
    std::error_code ec;
    if (!path.is_absolute()) return status_only(403, origin);
    if (!fs::exists(path, ec)) return status_only(ec ? 500 : 404, origin);
    if (!scope.allows(path) || !fs::is_regular_file(path, ec)) return status_only(403, origin);

    std::ifstream in(path, std::ios::binary);
    if (!in) return status_only(errno == EACCES ? 403 : 500, origin);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return status_only(500, origin);

    AssetResponse r = status_only(200, origin);
    r.content_type = video_or_other_type(path, std::string_view(bytes).substr(0, 16));
    r.headers.emplace_back("Accept-Ranges", "bytes");
    const std::uint64_t size = bytes.size();
    if (range.empty()) {
        r.body = std::move(bytes);
        return r;
    }
    auto ranges = parse_ranges(range, size);
    if (!ranges) {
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
        r.headers.emplace_back("Content-Range", content_range(br));
        r.body = bytes.substr(br.first, br.last - br.first + 1);
        return r;
    }
    const std::string boundary = core::hex_encode(core::random_bytes(12));
    const std::string part_type = r.content_type;
    r.content_type = "multipart/byteranges; boundary=" + boundary;
    for (const ByteRange& br : *ranges) {
        r.body += "--" + boundary + "\r\nContent-Type: " + part_type + "\r\nContent-Range: " + content_range(br) +
                  "\r\n\r\n" + bytes.substr(br.first, br.last - br.first + 1) + "\r\n";
    }
    r.body += "--" + boundary + "--\r\n";
    return r;
}

}  // namespace lumora::host
