#include "embeddings/model_download.h"

#include <fmt/format.h>

#include <cctype>
#include <thread>

#include "core/fs/own_file.h"
#include "core/http/client.h"
#include "core/http/public_address.h"
#include "core/http/url_policy.h"
#include "downloads/checksum.h"
#include "downloads/download_manager.h"
#include "embeddings/model_files.h"
#include "log/logger.h"

namespace lumora::embeddings {

namespace {

namespace fs = std::filesystem;
constexpr std::string_view download_log_module = "fastembed_downloader";

std::uint64_t size_of(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// "scheme://authority" of an absolute URL; empty for anything else.
std::string origin_of(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    const auto path_start = url.find_first_of("/?#", scheme_end + 3);
    return std::string(url.substr(0, path_start));
}

// `location` of a redirect read against the URL that answered it.
std::string resolve_location(const std::string& base, const std::string& location) {
    if (location.find("://") != std::string::npos) return location;
    if (location.starts_with("/")) return origin_of(base) + location;
    const auto cut = base.find_first_of("?#");
    const std::string path = base.substr(0, cut);
    return path.substr(0, path.rfind('/') + 1) + location;
}

// The SHA-256 an entity tag names: 64 hexadecimal digits, quoted or weak or not; empty for any other tag (the
// hub's tag of a small file is its git object id, 40 digits).
std::string digest_of_tag(std::string tag) {
    if (tag.starts_with("W/")) tag.erase(0, 2);
    if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"') tag = tag.substr(1, tag.size() - 2);
    if (tag.size() != 64) return {};
    for (char& c : tag) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return tag;
}

std::optional<std::uint64_t> number_of(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

// Where a file's bytes are fetched from and what the hub says of them.
struct FileSource {
    std::string url;
    std::string sha256;                 // empty: the hub named none
    std::optional<std::uint64_t> size;  // the hub's X-Linked-Size
    std::vector<std::string> connect_addresses;  // the checked addresses of a host off the hub's origin
};

// The addresses to connect to for a redirect off the hub's origin, once they pass the address check; loopback is
// allowed only when the hub itself is on this machine (a local hub, as in tests).
core::Result<std::vector<std::string>> checked_addresses(const std::string& url, const std::string& hub_url,
                                                         const ModelDownloadOptions& options) {
    const std::string host = core::http::url_host(url);
    if (host.empty()) return core::fail("redirect to an invalid URL refused");
    const auto addresses = options.resolver ? options.resolver(host) : core::http::resolve_host(host);
    if (!core::http::addresses_are_public(addresses, core::http::is_loopback_host(core::http::url_host(hub_url))))
        return core::fail(fmt::format("redirect to {} refused: address not allowed", host));
    return addresses;
}

// Asks the file's address with HEAD, following redirects on the hub's origin (see the header).
core::Result<FileSource> locate_file(const core::http::Client& client, const std::string& url,
                                     const ModelDownloadOptions& options, const core::CancellationToken& token) {
    constexpr int max_hops = 5;
    const std::string hub_origin = origin_of(url);
    FileSource source{url, {}, std::nullopt, {}};
    for (int hop = 0; hop <= max_hops; ++hop) {
        core::http::Request request = core::http::Request::get(source.url);
        request.method = "HEAD";
        std::optional<core::http::Response> answer;
        core::Error last("Failed to send download request");
        for (int attempt = 0; attempt < std::max(options.attempts, 1); ++attempt) {
            if (attempt > 0) (void)token.wait_for(options.retry_pause * (1 << std::min(attempt - 1, 10)));
            if (token.is_cancelled()) return core::fail("Download cancelled by user");
            auto sent = client.send(request, token);
            if (!sent) {
                last = core::Error("Failed to send download request").with_cause(std::move(sent.error()));
                continue;
            }
            if (sent->status >= 500) {
                last = core::Error(fmt::format("HTTP error: {} {}", sent->status, sent->reason));
                continue;
            }
            answer = std::move(*sent);
            break;
        }
        if (!answer) return core::fail(std::move(last));
        const auto& headers = answer->headers;
        if (source.sha256.empty()) {
            source.sha256 = digest_of_tag(headers.get("X-Linked-Etag").value_or(""));
            if (source.sha256.empty()) source.sha256 = digest_of_tag(headers.get("ETag").value_or(""));
        }
        if (!source.size) source.size = number_of(headers.get("X-Linked-Size"));
        if (answer->status == 405 || answer->status == 501 || answer->is_success()) return source;
        if (answer->status >= 300 && answer->status < 400) {
            const auto location = headers.get("Location");
            if (!location || location->empty()) {
                return core::fail(fmt::format("HTTP error: {} {} without a Location", answer->status, answer->reason));
            }
            source.url = resolve_location(source.url, *location);
            // The hub's file store signs its addresses for GET only: it is not asked again.
            if (origin_of(source.url) != hub_origin) {
                source.connect_addresses = TRY(checked_addresses(source.url, url, options));
                return source;
            }
            continue;
        }
        return core::fail(fmt::format("HTTP error: {} {}", answer->status, answer->reason));
    }
    return core::fail("Too many redirects");
}

// When the download of a file of `size` bytes must have ended.
std::chrono::steady_clock::time_point file_deadline(std::uint64_t size, const ModelDownloadOptions& options) {
    const std::uint64_t rate = std::max<std::uint64_t>(options.slowest_rate, 1);
    const auto at_rate = std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(size / rate, 1ULL << 40)));
    return std::chrono::steady_clock::now() + options.file_time_floor + at_rate;
}

}  // namespace

ModelManifest default_model_manifest() {
    return ModelManifest{std::string(embedding_model_repository),
                         "main",
                         {{"config.json", 655, {}},
                          {"tokenizer_config.json", 443, {}},
                          {"special_tokens_map.json", 167, {}},
                          {"tokenizer.json", 17'231'853, {}},
                          {"onnx/model.onnx", 469'362'133, {}}}};
}

bool file_matches(const fs::path& path, const ModelFileSpec& spec) {
    // A link planted at the name is not the model file, even when what it points to has the right bytes.
    if (!core::is_own_regular_file(path) || size_of(path) != spec.size) return false;
    if (spec.sha256.empty()) return true;
    auto digest = downloads::calculate_sha256(path);
    return digest && *digest == spec.sha256;
}

core::Result<fs::path> download_model_files(const ModelManifest& manifest, const fs::path& cache,
                                            const ModelDownloadOptions& options,
                                            const std::function<void(const ModelDownloadProgress&)>& progress,
                                            const core::CancellationToken& token) {
    std::error_code ec;
    // The cache lies in the data folder: it and every folder below it are made without following a link.
    const fs::path data_dir = cache.lexically_normal().parent_path();
    if (auto made = core::make_own_folder(data_dir, cache); !made)
        return core::fail(core::Error("Failed to create fastembed cache directory").with_cause(std::move(made.error())));
    log::info(download_log_module, fmt::format("Downloading FastEmbed model: {} (rev: {})", manifest.repository, manifest.revision));
    downloads::DownloadManagerOptions manager_options;
    manager_options.connect_timeout = options.connect_timeout;
    manager_options.stall_timeout = options.stall_timeout;
    manager_options.retry_base_delay = options.retry_pause;
    manager_options.progress_step = options.progress_every;
    manager_options.user_agent = options.user_agent;
    const auto manager = TRY(downloads::DownloadManager::create(manager_options));
    const core::http::Client probe(core::http::ClientOptions()
                                       .with_connect_timeout(options.connect_timeout)
                                       .with_idle_timeout(options.stall_timeout)
                                       .with_total_timeout(options.stall_timeout + options.connect_timeout)
                                       .with_user_agent(options.user_agent));
    const std::size_t count = manifest.files.size();
    for (std::size_t i = 0; i < count; ++i) {
        const auto& spec = manifest.files[i];
        const auto destination = cache / spec.name;
        auto report = [&](std::uint64_t done) {
            if (progress) progress(ModelDownloadProgress{i + 1, count, done, spec.size, spec.name});
        };
        log::debug(download_log_module, fmt::format("Downloading file {} of {}: {} ({} bytes)", i + 1, count, spec.name, spec.size));
        if (auto made = core::make_own_folder_for(data_dir, destination); !made) {
            return core::fail(core::Error(fmt::format("Failed to create directory for {}", spec.name))
                                  .with_cause(std::move(made.error())));
        }
        if (file_matches(destination, spec)) {
            log::debug(download_log_module, fmt::format("File already exists and matches, skipping: {}", spec.name));
            report(spec.size);
            continue;
        }
        const std::string url =
            fmt::format("{}/{}/resolve/{}/{}", options.hub_url, manifest.repository, manifest.revision, spec.name);
        auto failed = [&](core::Error cause) {
            return core::fail(core::Error(fmt::format("Failed to download {}", spec.name)).with_cause(std::move(cause)));
        };
        auto located = locate_file(probe, url, options, token);
        if (!located) return failed(std::move(located.error()));
        if (located->size && *located->size != spec.size) {
            return failed(core::Error(fmt::format("size mismatch for {}: expected {} bytes, got {}", spec.name,
                                                  spec.size, *located->size)));
        }
        const std::string digest = spec.sha256.empty() ? located->sha256 : spec.sha256;
        if (digest.empty()) log::debug(download_log_module, fmt::format("No digest known for {}: length check only", spec.name));
        auto part = destination;
        part += ".part";
        // A part as long as the file or longer cannot be continued: it is wrong somewhere.
        if (size_of(part) >= spec.size) fs::remove(part, ec);
        // The manager fetches into the part (resuming it), stops a body that runs well past the length, and
        // deletes the part when its digest is not the expected one.
        auto config = downloads::DownloadConfig::make(located->url, part);
        if (!digest.empty()) config.expected_sha256 = digest;
        config.expected_size = spec.size;
        config.max_retries = options.attempts > 0 ? static_cast<std::uint32_t>(options.attempts - 1) : 0;
        config.connect_addresses = located->connect_addresses;
        config.deadline = file_deadline(spec.size, options);
        config.wrong_digest_is_final = true;
        config.own_root = data_dir;
        auto fetched = manager.download(
            std::move(config), [&](const downloads::TransferProgress& p) { report(p.downloaded_bytes); }, token);
        if (!fetched) {
            core::Error cause = std::move(fetched.error());
            if (cause.is(downloads::DownloadError::ChecksumMismatch)) {
                cause = core::Error(fmt::format("checksum mismatch for {}", spec.name)).with_cause(std::move(cause));
            } else if (cause.is(downloads::DownloadError::SizeOutOfRange)) {
                cause = core::Error(fmt::format("size mismatch for {}: expected {} bytes", spec.name, spec.size))
                            .with_cause(std::move(cause));
            }
            return failed(std::move(cause));
        }
        if (fetched->size_bytes != spec.size) {
            fs::remove(part, ec);
            return failed(core::Error(fmt::format("size mismatch for {}: expected {} bytes, got {}", spec.name,
                                                  spec.size, fetched->size_bytes)));
        }
        if (auto renamed = core::rename_own_file(part, destination); !renamed) return failed(std::move(renamed.error()));
        log::debug(download_log_module, fmt::format("Successfully downloaded: {}", spec.name));
    }
    log::info(download_log_module, "All FastEmbed model files downloaded successfully");
    return cache;
}

}  // namespace lumora::embeddings
