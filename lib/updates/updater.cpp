/*
 * Finds a newer release and puts it in the running program's place. A check fetches the manifest
 * and compares versions; an installation streams the package to a temporary file, flushes it,
 * verifies its signature and renames it over the program, in that order, so unverified bytes never
 * reach the program's path. PackageFile owns the temporary file, which makes each early return
 * clean up after itself. UpdateService carries the found update from a check to the installation
 * and locks only while it touches that value.
 */
#include "updates/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/fs/atomic_file.h"
#include "core/fs/own_file.h"
#include "core/http/client.h"
#include "core/http/headers.h"
#include "core/http/url_policy.h"
#include "updates/minisign.h"
#include "updates/update_manifest.h"

namespace lumora::updates {

namespace {

// 1 MiB bounds the manifest, which is held in memory as a whole, unlike the package, which is
// streamed to disk.
constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;
// The program is tens of megabytes; a package far larger is not ours and must not fill the disk before its
// signature can be checked.
constexpr std::size_t kMaxPackageBytes = std::size_t{1} << 30;

// https anywhere; plain http only to this machine (the loopback peers of tests and local mirrors).
bool secure_address(std::string_view url) {
    if (url.starts_with("https://")) return true;
    if (!url.starts_with("http://")) return false;
    std::string_view rest = url.substr(7);
    // The host ends at the first slash, question mark or hash; with none of them find_first_of
    // gives npos and the whole rest is kept.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // User information before the host must not pass for it: "localhost@example:80" is judged by
    // "example", not by "localhost". The last @ counts, since what precedes it may hold another.
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    std::string_view host = rest;
    if (!host.empty() && host.front() == '[') {
        // A bracketed IPv6 host contains colons itself, so it is cut after the closing bracket
        // instead of at the first colon. Without a closing bracket npos + 1 wraps to 0 and the
        // host becomes empty.
        host = host.substr(0, host.find(']') + 1);
    } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    return core::http::is_loopback_host(host);
}

core::Error insecure() {
    return core::Error(UpdateError::InsecureEndpoint,
                       "The configured updater endpoint must use a secure protocol like `https`.");
}

std::optional<std::uint64_t> content_length(const core::http::Headers& headers) {
    auto value = headers.get("Content-Length");
    if (!value) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
    // The whole value must be a number: "12abc" or one too large for 64 bits counts as no
    // announced length. The download then goes on with an unknown total, still bounded by
    // max_body_bytes.
    if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
    return n;
}

// Compares whole path elements, not characters, so a program in "/opt/app2" is not taken to lie in
// "/opt/app". The folder itself does not count as being within it.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return p != path.end();
}

// The package's temporary file beside the program: removed unless it replaced the program.
class PackageFile {
public:
    // Only stores the path; create() must succeed before append() or flush(), which use the
    // descriptor it sets.
    explicit PackageFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~PackageFile() {
        if (fd_ >= 0) ::close(fd_);
        // Runs on each failure after construction, so neither a partial download nor a package
        // that failed verification stays behind.
        if (!kept_) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }
    PackageFile(const PackageFile&) = delete;
    PackageFile& operator=(const PackageFile&) = delete;

    core::Result<void> create() {
        auto created = core::create_fresh_file(path_, 0700);
        if (!created) return core::fail(fmt::format("Cannot create the update file: {}", created.error().message()));
        fd_ = created->release();
        return {};
    }
    core::Result<void> append(std::string_view bytes) { return core::write_all(fd_, bytes); }
    core::Result<void> flush() {
        // fd_ is set to -1 before close returns, so the destructor cannot close the same number
        // again, even if close fails. When fsync fails, close is skipped here and left to the
        // destructor. A failed close is reported too, as it can be the first sign of a write
        // error.
        if (::fsync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0)
            return core::fail(fmt::format("Cannot write the update file: {}",
                                          std::error_code(errno, std::system_category()).message()));
        return {};
    }
    // Replaces `target` with the file in one rename; the program's mode is kept.
    core::Result<void> replace(const std::filesystem::path& target) {
        struct stat info {};
        // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file
        // type. If the program cannot be examined, 0755 is used.
        const mode_t mode = ::stat(target.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0755;
        // The owner's read and execute bits are added so that the new program can be started: a
        // target with 0644 gives 0744. This comes before the rename, so the program never appears
        // under its own name with the temporary file's mode.
        if (::chmod(path_.c_str(), mode | S_IRUSR | S_IXUSR) != 0)
            return core::fail(fmt::format("Cannot install the update: {}",
                                          std::error_code(errno, std::system_category()).message()));
        // Only the regular file written here takes the program's place, never a link put under its name.
        if (auto moved = core::rename_own_file(path_, target); !moved)
            return core::fail(fmt::format("Cannot install the update: {}", moved.error().message()));
        // Set as soon as the rename succeeds: the temporary name no longer exists, and the
        // destructor has nothing to remove.
        kept_ = true;
        core::sync_folder(target.parent_path());
        return {};
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool kept_ = false;
};

}  // namespace

Updater::Updater(UpdateSettings settings) : settings_(std::move(settings)) {
    if (settings_.platform_key.empty()) settings_.platform_key = std::string(this_platform_key());
}

bool Updater::program_in_user_install() const {
    if (settings_.program_path.empty() || settings_.user_install_dir.empty()) return false;
    std::error_code ec;
    // Both paths are resolved before the comparison, so symbolic links and ".." elements cannot
    // make a program elsewhere look as if it lay in the folder. A path that cannot be resolved
    // counts as outside.
    const auto program = std::filesystem::weakly_canonical(settings_.program_path, ec);
    if (ec) return false;
    const auto folder = std::filesystem::weakly_canonical(settings_.user_install_dir, ec);
    if (ec) return false;
    return path_within(program, folder);
}

core::Result<std::optional<PendingUpdate>> Updater::check(bool beta, const core::CancellationToken& token) const {
    const std::string& url = beta ? settings_.beta_manifest_url : settings_.stable_manifest_url;
    if (url.empty()) return std::optional<PendingUpdate>();  // no manifest configured: never an update
    if (!secure_address(url)) return core::fail(insecure());
    // Parsed before the request, so an unreadable running version fails without network traffic.
    auto running = parse_version(settings_.running_version);
    if (!running) return core::fail(fmt::format("invalid running version `{}`", settings_.running_version));

    core::http::ClientOptions options;
    options.connect_timeout = settings_.connect_timeout;
    options.idle_timeout = settings_.idle_timeout;
    options.max_body_bytes = kMaxManifestBytes;
    core::http::Client client(options);
    auto request = core::http::Request::get(url);
    request.headers.set("Accept", "application/json");
    auto response = client.send(request, token);
    if (!response || !response->is_success())
        return core::fail("Could not fetch a valid release JSON from the remote");
    auto manifest = parse_update_manifest(response->body, settings_.platform_key);
    if (!manifest) return core::fail(manifest.error());
    // Equal versions offer nothing. Build metadata takes part in the order, so 1.2.0+2 counts as
    // newer than a running 1.2.0+1.
    if (manifest->version <= *running) return std::optional<PendingUpdate>();
    if (auto ok = require_package(*manifest, settings_.platform_key); !ok) return core::fail(ok.error());
    return std::optional<PendingUpdate>(PendingUpdate{.version = manifest->version_text,
                                                      .body = manifest->notes,
                                                      .url = manifest->url,
                                                      .signature = manifest->signature});
}

core::Result<void> Updater::download_and_install(const PendingUpdate& update, const DownloadProgress& progress,
                                                 const core::CancellationToken& token) const {
    // Ownership, key and address are all checked before a connection is opened or a file is
    // created.
    if (!program_in_user_install())
        return core::fail(core::Error(UpdateError::NotUserInstall, std::string(kPackageManagerOwnsProgram)));
    if (settings_.public_key.empty())
        return core::fail(core::Error(UpdateError::NoPublicKey,
                                      "No update signing key is configured: the update cannot be verified"));
    const MinisignPublicKey key = TRY(parse_public_key(settings_.public_key));
    if (!secure_address(update.url)) return core::fail(insecure());

    core::http::ClientOptions options;
    options.connect_timeout = settings_.connect_timeout;
    options.idle_timeout = settings_.idle_timeout;
    options.max_body_bytes = kMaxPackageBytes;  // streamed to a file, bounded
    core::http::Client client(options);
    auto opened = client.open(core::http::Request::get(update.url), token);
    if (!opened) return core::fail(fmt::format("Download request failed: {}", opened.error().message));
    core::http::ResponseStream& response = **opened;
    if (!response.is_success())
        return core::fail(fmt::format("Download request failed with status: {} {}", response.status(),
                                      response.reason()));
    const auto total = content_length(response.headers());
    // An announced size past the cap is refused before anything is written: it would only fail at the cap.
    if (total && *total > kMaxPackageBytes)
        return core::fail(fmt::format("The update package is too large: {} bytes announced, the limit is {} bytes",
                                      *total, kMaxPackageBytes));

    // Being in the program's own folder keeps the file on the same file system, which a rename
    // needs to replace the target in one step.
    PackageFile file(core::temporary_sibling(settings_.program_path));
    TRY(file.create());
    while (true) {
        auto chunk = response.next(token);
        if (!chunk) return core::fail(fmt::format("The update download was interrupted: {}", chunk.error().message()));
        // A chunk without a value marks the end of the body; an interrupted transfer arrives as an
        // error instead and is returned above.
        if (!chunk->has_value()) break;
        TRY(file.append(**chunk));
        // Reported after the bytes are written, with the size of this piece and not a running sum;
        // the callback may be empty.
        if (progress) progress((*chunk)->size(), total);
    }
    // The descriptor is closed here, so verification reads the finished file by its path and no
    // later write can change what was verified.
    TRY(file.flush());
    TRY(verify_file(file.path(), update.signature, key));
    return file.replace(settings_.program_path);
}

core::Result<core::Json> UpdateService::check(bool developer_mode, const core::CancellationToken& token) {
    auto found = updater_.check(developer_mode, token);
    if (!found) return core::fail(found.error());
    // Taken only after the request has finished, so a slow check does not block an installation.
    // When two checks overlap, the one that gets here last decides what is pending.
    std::lock_guard lock(mutex_);
    pending_ = *found;
    if (!*found) return core::Json(nullptr);
    core::Json info = core::Json::object();
    info["version"] = (*found)->version;
    info["body"] = (*found)->body ? core::Json(*(*found)->body) : core::Json(nullptr);
    return info;
}

core::Result<void> UpdateService::install(const DownloadProgress& progress, const core::CancellationToken& token) {
    std::optional<PendingUpdate> update;
    {
        std::lock_guard lock(mutex_);
        // Taking and clearing under one lock means that two simultaneous installs cannot both get
        // the same update. A failed installation needs a new check before it can be tried again.
        update = std::exchange(pending_, std::nullopt);
    }
    if (!update) return core::fail(core::Error(UpdateError::NoPendingUpdate, "No pending update"));
    return updater_.download_and_install(*update, progress, token);
}

}  // namespace lumora::updates
