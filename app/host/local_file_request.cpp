#include "host/local_file_request.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>

#include "core/codec/hex.h"
#include "core/codec/random.h"
#include "core/fs/os_error.h"
#include "paths/path_policy.h"

namespace lumora::host {

namespace {

namespace fs = std::filesystem;

bool inside(const fs::path& root, const fs::path& path) { return paths::is_inside(root, path); }

std::size_t depth(const fs::path& path) { return static_cast<std::size_t>(std::distance(path.begin(), path.end())); }

// The real path as far as it exists, the rest appended as written; nothing when it cannot be resolved.
std::optional<fs::path> real_path(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(path, ec);
    if (ec || !real.is_absolute()) return std::nullopt;
    return real;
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
std::optional<std::string> read_part(const std::shared_ptr<const core::UniqueFd>& file, std::uint64_t offset,
                                     std::uint64_t length) {
    std::string out(length, '\0');
    const FileBody part{file, offset, length};
    for (std::uint64_t done = 0; done < length;) {
        const long n = read_file_body(part, done, out.data() + done, static_cast<std::size_t>(length - done));
        if (n <= 0) return std::nullopt;
        done += static_cast<std::uint64_t>(n);
    }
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

LocalFileScope::LocalFileScope(const std::vector<fs::path>& roots, const std::vector<fs::path>& excluded) {
    for (const auto& root : roots)
        if (auto real = real_path(root)) roots_.push_back(std::move(*real));
    for (const auto& folder : excluded)
        if (auto real = real_path(folder)) excluded_.push_back(std::move(*real));
}

LocalFileScope LocalFileScope::for_folders(const fs::path& product_dir, const fs::path& framework_dir,
                                           const fs::path& home, const std::vector<fs::path>& user_folders) {
    std::vector<fs::path> roots, excluded;
    // The program's folders hold its secrets; only the media it generates there is the page's to show.
    for (const fs::path& program : {product_dir, framework_dir}) {
        if (program.empty()) continue;
        excluded.push_back(program);
    }
    if (!product_dir.empty())
        for (const char* media : {"generated_images", "generated_videos"}) roots.push_back(product_dir / media);
    const std::optional<fs::path> real_home = home.empty() ? std::nullopt : real_path(home);
    for (const fs::path& folder : user_folders) {
        const std::optional<fs::path> real = folder.empty() ? std::nullopt : real_path(folder);
        if (!real) continue;
        // A disabled folder reads as the home folder: taking it would open the whole home to the page.
        if (real_home && inside(*real, *real_home)) continue;
        roots.push_back(*real);
    }
    return LocalFileScope(roots, excluded);
}

LocalFileScope LocalFileScope::for_user(const fs::path& product_dir, std::string_view identifier) {
    std::vector<fs::path> user_folders;
    for (GUserDirectory dir : {G_USER_DIRECTORY_DESKTOP, G_USER_DIRECTORY_DOCUMENTS, G_USER_DIRECTORY_DOWNLOAD})
        if (const char* p = g_get_user_special_dir(dir)) user_folders.emplace_back(p);
    return for_folders(product_dir, fs::path(g_get_user_data_dir()) / std::string(identifier), g_get_home_dir(),
                       user_folders);
}

bool LocalFileScope::allows_real(const fs::path& real) const {
    // The deepest folder that holds the path decides: a root inside an excluded folder wins over it.
    std::size_t root_depth = 0, excluded_depth = 0;
    for (const auto& root : roots_)
        if (inside(root, real)) root_depth = std::max(root_depth, depth(root));
    for (const auto& folder : excluded_)
        if (inside(folder, real)) excluded_depth = std::max(excluded_depth, depth(folder));
    return root_depth > 0 && root_depth > excluded_depth;
}

bool LocalFileScope::allows(const fs::path& path) const {
    const std::optional<fs::path> real = real_path(path);
    return real && allows_real(*real);
}

paths::ReadScope LocalFileScope::read_scope() const {
    paths::ReadScope scope;
    scope.allows = [this](const fs::path& real) { return allows_real(real); };
    scope.protected_folders = excluded_;
    // Only a root deeper inside an excluded folder (the generated media) holds files that are not the program's.
    for (const auto& root : roots_)
        for (const auto& folder : excluded_)
            if (inside(folder, root) && depth(root) > depth(folder)) scope.exempt_folders.push_back(root);
    return scope;
}

core::Result<core::UniqueFd> open_without_links(const fs::path& real) { return paths::open_without_links(real); }

AssetResponse serve_local_file(const LocalFileScope& scope, const fs::path& path, std::string_view range,
                               std::string_view origin) {
    // The scope first, so that outside it a missing file and an existing one answer alike.
    const std::optional<fs::path> real = path.is_absolute() ? real_path(path) : std::nullopt;
    if (!real || !scope.allows(*real)) return status_only(403, origin);
    auto opened = paths::open_checked(*real, scope.read_scope(), real->native());
    if (!opened) {
        const core::Error& error = opened.error();
        if (error.is(paths::PathError::NotFound)) return status_only(404, origin);
        if (error.is(paths::PathError::Io))
            return status_only(error.cause() && core::os_error_number(*error.cause()) == EACCES ? 403 : 500, origin);
        // Not a regular file, out of the scope, swapped since the check, or the program's own file.
        return status_only(403, origin);
    }
    auto file = std::make_shared<const core::UniqueFd>(std::move(opened->fd));
    const std::uint64_t size = opened->size;

    char head_bytes[16] = {};
    const long head_length = read_file_body({file, 0, size}, 0, head_bytes, sizeof head_bytes);
    if (head_length < 0) return status_only(500, origin);
    const std::string_view head(head_bytes, static_cast<std::size_t>(head_length));

    AssetResponse r = status_only(200, origin);
    r.content_type = video_or_other_type(path, head);
    r.headers.emplace_back("Accept-Ranges", "bytes");
    if (range.empty()) {
        r.file = FileBody{file, 0, size};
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
        r.headers.emplace_back("Content-Range", content_range(br));
        r.file = FileBody{file, br.first, length_of(br)};
        return r;
    }
    const std::string boundary = core::hex_encode(core::random_bytes(12));
    const std::string part_type = r.content_type;
    r.content_type = "multipart/byteranges; boundary=" + boundary;
    for (const ByteRange& br : *ranges) {
        auto bytes = read_part(file, br.first, length_of(br));
        if (!bytes) return status_only(500, origin);
        r.body += "--" + boundary + "\r\nContent-Type: " + part_type + "\r\nContent-Range: " + content_range(br) +
                  "\r\n\r\n" + *bytes + "\r\n";
    }
    r.body += "--" + boundary + "--\r\n";
    return r;
}

}  // namespace lumora::host
