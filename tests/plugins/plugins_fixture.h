// Shared pieces of the plugin tests: archives built in the test, a registry and a download service that record
// what they are asked, and a manager over a temporary product folder.
#pragma once

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/data_protector.h"
#include "core/codec/sha256.h"
#include "core/concurrency/concurrency_error.h"
#include "plugins/plugin_manager.h"
#include "plugins/plugin_seams.h"
#include "support/temp_dir.h"

namespace plugins_test {

namespace fs = std::filesystem;
using namespace lumora::plugins;

// One entry of an archive made by a test.
struct ArchiveItem {
    // Decides how write_archive reads `content`: file data for File, a target for either kind of
    // link, and nothing for Folder.
    enum class Kind { File, Folder, Symlink, Hardlink };
    std::string name;
    std::string content;  // file bytes, or the link target
    Kind kind = Kind::File;
    // Permission bits only; write_archive takes the file type from `kind`. The bits are stored in
    // the archive and change nothing on disk here.
    unsigned mode = 0644;
};

inline ArchiveItem file_item(std::string name, std::string content, unsigned mode = 0644) {
    return {std::move(name), std::move(content), ArchiveItem::Kind::File, mode};
}
inline ArchiveItem folder_item(std::string name) { return {std::move(name), "", ArchiveItem::Kind::Folder, 0755}; }
inline ArchiveItem symlink_item(std::string name, std::string target) {
    return {std::move(name), std::move(target), ArchiveItem::Kind::Symlink, 0777};
}
inline ArchiveItem hardlink_item(std::string name, std::string target) {
    return {std::move(name), std::move(target), ArchiveItem::Kind::Hardlink, 0644};
}

// Writes a zip (ArchiveType::Zip) or a gzip-compressed tar archive at `path`.
inline void write_archive(const fs::path& path, ArchiveType type, const std::vector<ArchiveItem>& items) {
    // The format must be chosen before the archive is opened. The ASSERT macros below need a void
    // function and return from this helper alone, so a caller goes on after a failure unless it
    // checks HasFatalFailure().
    archive* a = archive_write_new();
    if (type == ArchiveType::Zip) {
        archive_write_set_format_zip(a);
    } else {
        archive_write_add_filter_gzip(a);
        archive_write_set_format_pax_restricted(a);
    }
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
    for (const auto& item : items) {
        archive_entry* entry = archive_entry_new();
        // Names go in as given, so a test can also make entries with absolute or parent paths.
        archive_entry_set_pathname(entry, item.name.c_str());
        archive_entry_set_mtime(entry, 1'600'000'000, 0);
        archive_entry_set_perm(entry, item.mode);
        switch (item.kind) {
            case ArchiveItem::Kind::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                // The tar header stores the size ahead of the data, so it is set before the header
                // is written and must equal the bytes that follow.
                archive_entry_set_size(entry, la_int64_t(item.content.size()));
                break;
            case ArchiveItem::Kind::Folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
            case ArchiveItem::Kind::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, item.content.c_str());
                break;
            case ArchiveItem::Kind::Hardlink:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, item.content.c_str());
                // A hard link has no bytes of its own. Its `content` is the target, which the
                // Kind::File test below keeps from being written as data.
                archive_entry_set_size(entry, 0);
                break;
        }
        ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
        if (item.kind == ArchiveItem::Kind::File && !item.content.empty()) {
            archive_write_data(a, item.content.data(), item.content.size());
        }
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive, so the file is complete, and can be hashed or read,
    // only after this.
    archive_write_close(a);
    archive_write_free(a);
}

// Taken from the bytes on disk, so call it after write_archive has returned.
inline std::string file_sha256(const fs::path& path) { return core::sha256_hex(testing_support::read_file(path)); }

// The registry seam: records every call; `add_outcome` decides each registration.
class FakeServerHost final : public PluginServerHost {
public:
    enum class Mode { Succeed, Fail, Hang };

    core::Result<void> add_server(const PluginServerConfig& config, const core::CancellationToken& token,
                                  core::SteadyTime deadline) override {
        // Held for the whole call, a hang included: remove_server on another thread, or a test
        // that locks `mutex` to read the records, waits until the attempt ends.
        std::lock_guard lock(mutex);
        added.push_back(config);
        // Stored before `mode` is looked at, so a failed or hung attempt also stays here until
        // remove_server erases it. Two calls for "tool" leave two items in `added` but one in
        // `registered`.
        registered.insert_or_assign(config.name, config);
        if (mode == Mode::Fail) return core::fail(failure_text);
        if (mode == Mode::Hang) {
            // A server that never answers its handshake: the attempt ends at the caller's deadline.
            while (!token.is_cancelled() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // Both ways out of the loop end here, so a cancelled token is reported as TimedOut
            // too.
            return core::fail(core::ConcurrencyError::TimedOut, "timed out");
        }
        return {};
    }
    core::Result<void> remove_server(const std::string& name) override {
        std::lock_guard lock(mutex);
        // Noted before the lookup, so a request for an unknown name is recorded even though it
        // fails.
        removed.push_back(name);
        if (registered.erase(name) == 0) return core::fail("Server '" + name + "' not found");
        return {};
    }

    std::mutex mutex;
    Mode mode = Mode::Succeed;
    std::string failure_text = "Configuration error: Maximum of 10 external servers reached";
    std::vector<PluginServerConfig> added;
    std::vector<std::string> removed;
    std::map<std::string, PluginServerConfig> registered;
};

// The download seam: serves files of a local folder by URL ("file-name"), reporting progress once at the end. It
// checks no digest on purpose, so the manager's own check is what the tests see.
struct FakeDownloads {
    fs::path served;
    std::vector<std::string> urls;
    std::function<void()> before_copy;  // runs inside the download (to hold it open)

    // The returned function points back to this object, which must therefore stay in place and
    // outlive whoever holds the function.
    PluginDownload function() {
        return [this](const std::string& url, const fs::path& destination, const std::string&,
                      const PluginDownloadProgressFn& on_progress, const core::CancellationToken&) -> core::Result<void> {
            // Recorded before the hook and the copy, so a download that is held open or fails
            // still counts as asked for.
            urls.push_back(url);
            if (before_copy) before_copy();
            std::error_code code;
            // With the error code overload, a file absent from `served` becomes a failed download
            // instead of an exception. A destination left by an earlier attempt is overwritten.
            fs::copy_file(served / url, destination, fs::copy_options::overwrite_existing, code);
            if (code) return core::fail("Network error: " + code.message());
            const auto size = fs::file_size(destination);
            if (on_progress) on_progress(PluginDownloadProgress{size, size, 100.0f});
            return {};
        };
    }
};

// Relies on the built-in catalogue being non-empty and on its first entry. The loopback endpoints
// keep requests made through them off the public service.
inline PluginSpec remote_spec() {
    lumora::config::Endpoints endpoints;
    endpoints.github_mcp_url = "https://127.0.0.1:9/mcp/";
    endpoints.github_url = "https://127.0.0.1:9";
    return builtin_plugin_catalog(endpoints).front();
}

// The digest is stored unchecked and `type` may be nullopt, so a test can describe a download that
// does not match its archive.
inline PluginSpec archive_spec(std::string id, std::string url, std::string sha256, std::optional<ArchiveType> type,
                               std::string binary_name = "tool-server") {
    PluginSpec spec;
    spec.id = std::move(id);
    spec.name = "Tool";
    spec.version = "1.2.3";
    spec.server_name = "tool";
    spec.install_kind = InstallKind::Archive;
    spec.args_template = {"--root", "{HOME}/files"};
    // Keyed by the platform the test runs on, so the spec has a binary there. PlatformBinary is
    // filled by position (URL, binary name, digest, type), which differs from the parameter order
    // above.
    spec.binaries[std::string(current_platform())] = PlatformBinary{std::move(url), std::move(binary_name),
                                                                     std::move(sha256), type};
    return spec;
}

inline PluginSpec python_spec(std::string id, std::vector<std::string> args) {
    PluginSpec spec;
    spec.id = std::move(id);
    spec.name = "Py";
    spec.version = "0.4.0";
    spec.server_name = "py";
    spec.install_kind = InstallKind::PythonPackage;
    spec.args_template = std::move(args);
    return spec;
}

// A manager over a temporary product folder, with the protector of that folder.
struct ManagerFixture {
    // Declared first because `downloads` takes a path from it; it is also destroyed last, after
    // the members that use it.
    testing_support::TempDir dir{"lumora-plugins"};
    std::shared_ptr<FakeServerHost> host = std::make_shared<FakeServerHost>();
    FakeDownloads downloads{dir / "served", {}, {}};
    std::map<std::string, std::string> environment{{"HOME", "/home/ana"}, {"PATH", ""}};
    std::vector<PluginSpec> catalogue{remote_spec()};
    bool with_host = true;

    ManagerFixture() { fs::create_directories(downloads.served); }

    // Uses the same folder that make() passes as data_dir. The result is dereferenced at once, so
    // opening must succeed.
    lumora::config::DataProtector protector() const {
        return *lumora::config::DataProtector::open_in(dir.path());
    }

    // The callbacks set here point into this fixture, so the manager must be destroyed first and
    // the fixture must not move. `catalogue` is copied now, while `environment` is read at each
    // call, so later changes to it still take effect.
    std::unique_ptr<PluginManager> make(std::chrono::milliseconds enable_limit = std::chrono::seconds(15)) {
        PluginManagerOptions options;
        options.data_dir = dir.path();
        options.catalogue = catalogue;
        options.open_protector = [this]() -> core::Result<lumora::config::DataProtector> { return protector(); };
        if (with_host) options.servers = host;
        options.download = downloads.function();
        options.environment = [this](std::string_view name) -> std::optional<std::string> {
            auto it = environment.find(std::string(name));
            // An absent name gives nullopt, unlike one that is set but empty, as PATH is by
            // default.
            if (it == environment.end()) return std::nullopt;
            return it->second;
        };
        options.child_environment = [this] {
            return std::vector<std::string>{"PATH=" + environment["PATH"], "HOME=" + environment["HOME"]};
        };
        options.enable_limit = enable_limit;
        return std::make_unique<PluginManager>(std::move(options));
    }

    fs::path state_path() const { return dir / "plugins_state.json"; }
};

}  // namespace plugins_test
