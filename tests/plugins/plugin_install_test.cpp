/*
 * Checks what installing leaves behind for remote, archive and Python plugins: the returned
 * record, the files in the plugin's folder, the saved state and the error texts. Archive tests
 * follow one path: serve writes a file into the fake download source and returns its digest, the
 * catalogue entry carries that digest, and install runs the manager and collects its progress
 * reports. Python tests instead place small shell scripts on a temporary PATH through
 * fake_program, so no real package tool is run. The catalogue is filled before make builds the
 * manager, while the environment may still change afterwards.
 */
#include <nlohmann/json.hpp>

#include <future>

#include "plugins/plugin_error.h"
#include "plugins_fixture.h"

namespace {

using namespace plugins_test;
using testing_support::read_file;
using testing_support::write_file;

class PluginInstallTest : public ::testing::Test, protected ManagerFixture {
protected:
    // Serves an archive under `name` and returns its digest.
    std::string serve(const std::string& name, std::optional<ArchiveType> type, const std::vector<ArchiveItem>& items) {
        // Without a type the content of the first item becomes the file itself, its name being
        // ignored; that stands for a download which is already the executable. The digest is taken
        // after writing, so it matches what is served.
        const fs::path path = downloads.served / name;
        if (type) write_archive(path, *type, items);
        else EXPECT_TRUE(write_file(path, items.front().content));
        return file_sha256(path);
    }
    core::Result<InstalledPlugin> install(PluginManager& manager, std::string_view id,
                                          std::vector<PluginDownloadProgress>* progress = nullptr) {
        // The callback is passed even when the caller wants no reports, and then drops them. It
        // holds the caller's raw pointer, so the vector has to outlive the call.
        return manager.install_plugin(
            id, [progress](const PluginDownloadProgress& p) { if (progress) progress->push_back(p); },
            core::CancellationToken::never());
    }
    // A script on a temporary PATH standing in for a program of the machine.
    void fake_program(const std::string& name, const std::string& body) {
        // PATH is replaced, not extended, so programs installed on the machine are not found
        // through it. The script needs its execute permission, which owner_all grants. A second
        // call adds to the same folder, letting uvx and uv stand side by side.
        const fs::path bin = dir / "bin";
        fs::create_directories(bin);
        ASSERT_TRUE(write_file(bin / name, "#!/bin/sh\n" + body));
        fs::permissions(bin / name, fs::perms::owner_all);
        environment["PATH"] = bin.string();
    }
};

TEST_F(PluginInstallTest, ARemotePluginIsOnlyRecorded) {
    auto manager = make();
    std::vector<PluginDownloadProgress> progress;
    auto installed = install(*manager, "github-mcp-server", &progress);
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_EQ(installed->binary_path, "");
    EXPECT_FALSE(installed->enabled);
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(host->added.empty());
    EXPECT_TRUE(downloads.urls.empty());
    // Not even the plugins folder is created, because a remote plugin has no files to keep.
    EXPECT_FALSE(fs::exists(manager->plugins_dir()));
    auto again = install(*manager, "github-mcp-server");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "Plugin 'github-mcp-server' is already installed");
    // A folder bearing the id is not enough to make a plugin known; the catalogue decides.
    fs::create_directories(manager->plugins_dir() / "elsewhere");
    EXPECT_EQ(install(*manager, "elsewhere").error().message(), "Plugin 'elsewhere' not found in catalog");
}

// Archives whose executable lies deep, at the top, or that is the download itself.
TEST_F(PluginInstallTest, ArchivePluginsEndWithTheirExecutableInTheirFolder) {
    // The two archives differ in depth and in mode: the zip holds its executable two folders down
    // with 0755, the tar at the top with 0644. The second therefore proves that the installer sets
    // the execute permission itself.
    const auto zip_sha = serve("deep.zip", ArchiveType::Zip,
                               {file_item("release/bin/tool-server", "zip-binary", 0755), file_item("release/README", "r")});
    const auto tgz_sha = serve("top.tar.gz", ArchiveType::TarGz, {file_item("tool-server", "tar-binary", 0644)});
    const auto raw_sha = serve("raw", std::nullopt, {file_item("", "raw-binary")});
    catalogue = {archive_spec("deep", "deep.zip", zip_sha, ArchiveType::Zip),
                 archive_spec("top", "top.tar.gz", tgz_sha, ArchiveType::TarGz),
                 archive_spec("raw", "raw", raw_sha, std::nullopt)};
    auto manager = make();
    // One installation and its expected result. A null archive_name means the download is itself
    // the executable, so there is no archive whose removal could be checked.
    struct Case {
        const char* id;
        const char* content;
        const char* archive_name;
    };
    for (const Case c : {Case{"deep", "zip-binary", "deep.zip"}, Case{"top", "tar-binary", "top.tar.gz"},
                         Case{"raw", "raw-binary", nullptr}}) {
        SCOPED_TRACE(c.id);
        std::vector<PluginDownloadProgress> progress;
        auto installed = install(*manager, c.id, &progress);
        ASSERT_TRUE(installed) << installed.error().message();
        // The executable ends directly in the plugin's folder whatever its place in the archive:
        // release/bin/tool-server of deep becomes deep/tool-server.
        const fs::path target = manager->plugins_dir() / c.id / "tool-server";
        EXPECT_EQ(installed->binary_path, target.string());
        EXPECT_EQ(read_file(target), c.content);
        EXPECT_NE((fs::status(target).permissions() & fs::perms::owner_exec), fs::perms::none);
        if (c.archive_name) {
            // The downloaded archive must be gone after unpacking; both endings are tried for each
            // id, so the check does not depend on the archive's type.
            EXPECT_FALSE(fs::exists(manager->plugins_dir() / c.id / (std::string(c.id) + ".zip")));
            EXPECT_FALSE(fs::exists(manager->plugins_dir() / c.id / (std::string(c.id) + ".tar.gz")));
        }
        // The vector is new for each case, so this counts the reports of a single installation:
        // one for each of these small files.
        ASSERT_EQ(progress.size(), 1u);
        EXPECT_EQ(installed->installed_version, "1.2.3");
    }
    // The other contents of the archive stay where they were unpacked, since the program may need
    // them beside it.
    EXPECT_EQ(read_file(manager->plugins_dir() / "deep" / "release" / "README"), "r");
    const auto stored = nlohmann::json::parse(read_file(state_path()));
    // Each installation adds to the saved state; a later one must not drop the entries before it.
    EXPECT_EQ(stored["plugins"].size(), 3u);
}

// Nothing is unpacked, recorded or run when the download does not match the catalogue's digest.
TEST_F(PluginInstallTest, AWrongChecksumStopsBeforeUnpacking) {
    serve("evil.zip", ArchiveType::Zip, {file_item("tool-server", "replaced")});
    // Sixty-four characters is the length of a SHA-256 digest in hexadecimal, so the value has the
    // right form and fails by not matching.
    catalogue = {archive_spec("evil", "evil.zip", std::string(64, 'A'), ArchiveType::Zip)};
    auto manager = make();
    auto installed = install(*manager, "evil");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message(), "Download failed for plugin 'evil': Checksum verification failed");
    // The refused download leaves neither an unpacked program nor the archive, and the state file
    // is not created either.
    EXPECT_FALSE(fs::exists(manager->plugins_dir() / "evil" / "tool-server"));
    EXPECT_FALSE(fs::exists(manager->plugins_dir() / "evil" / "evil.zip"));
    EXPECT_FALSE(manager->get_installed("evil"));
    EXPECT_FALSE(fs::exists(state_path()));
}

TEST_F(PluginInstallTest, ArchiveFailures) {
    // The archive is valid and its digest is right, but it holds other-name where the catalogue
    // entry expects tool-server; nobin therefore gets through the download and fails at the search
    // for the executable.
    const auto sha = serve("plain.zip", ArchiveType::Zip, {file_item("other-name", "x")});
    auto wrong_platform = archive_spec("elsewhere", "plain.zip", sha, ArchiveType::Zip);
    // The one binary is kept but filed under another platform, so the lookup for linux-x86_64
    // finds nothing.
    wrong_platform.binaries = {{"windows-x86_64", wrong_platform.binaries.begin()->second}};
    auto soon = archive_spec("soon", "plain.zip", sha, ArchiveType::Zip);
    soon.coming_soon = true;
    catalogue = {archive_spec("nobin", "plain.zip", sha, ArchiveType::Zip), wrong_platform, soon,
                 archive_spec("gone", "absent.zip", sha, ArchiveType::Zip)};
    auto manager = make();
    EXPECT_EQ(install(*manager, "nobin").error().message(),
              "Extraction failed for plugin 'nobin': Binary 'tool-server' not found after extraction");
    EXPECT_EQ(install(*manager, "elsewhere").error().message(),
              "No binary available for platform 'linux-x86_64' (plugin: elsewhere)");
    EXPECT_EQ(install(*manager, "soon").error().message(), "Plugin 'soon' is not available for download");
    // Only the start is compared, as the text after it belongs to the network error.
    EXPECT_TRUE(install(*manager, "gone").error().message().starts_with("Download failed for plugin 'gone': Network error"));

    // Without a download service in this build, archive plugins say so in Spanish.
    downloads.served.clear();
    // This manager is built from bare options, without the fake download source that make
    // supplies. It has the same catalogue, so nobin passes the lookup and is refused for want of a
    // download service.
    PluginManagerOptions options;
    options.data_dir = dir.path();
    options.catalogue = catalogue;
    PluginManager bare(std::move(options));
    auto refused = bare.install_plugin("nobin", {}, core::CancellationToken::never());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(PluginError::DownloadsUnavailable));
    EXPECT_NE(refused.error().message().find("descargas"), std::string::npos);
}

// A second installation of an id that is still being installed is refused instead of sharing its folder.
TEST_F(PluginInstallTest, OneInstallationPerIdAtATime) {
    const auto sha = serve("slow.zip", ArchiveType::Zip, {file_item("tool-server", "x")});
    catalogue = {archive_spec("slow", "slow.zip", sha, ArchiveType::Zip)};
    // Two signals hold the first installation in the middle of its download: entered tells the
    // test that it has got there, and release lets it go on. The shared future is copied into the
    // hook.
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    // The hook may run once only, because setting a promise a second time throws. The two later
    // installations must therefore be refused before they reach the download.
    downloads.before_copy = [&entered, released] {
        entered.set_value();
        released.wait();
    };
    auto manager = make();
    auto first = std::async(std::launch::async, [&] { return install(*manager, "slow"); });
    // Waiting here ensures that the second call meets an installation in progress; the time limit
    // turns a download that never starts into a failed test.
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto second = install(*manager, "slow");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "Plugin 'slow' is already being installed");
    // Must come before first.get, which would otherwise wait for a download that is itself waiting
    // for this signal.
    release.set_value();
    auto done = first.get();
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(install(*manager, "slow").error().message(), "Plugin 'slow' is already installed");
}

TEST_F(PluginInstallTest, PythonPackagesAreInstalledPinnedThroughUv) {
    // Three forms of the argument list: a pinned package followed by an argument for the program,
    // a package without a version, and an empty list with no package to name.
    catalogue = {python_spec("py", {"mcp-files==1.4.2", "--root"}), python_spec("loose", {"mcp-files"}),
                 python_spec("noargs", {})};
    auto manager = make();
    // Refused while no uvx can be found. The same manager succeeds further down, once PATH has
    // changed, so the environment is looked up at each installation.
    EXPECT_EQ(install(*manager, "py").error().message(),
              "Runtime 'uvx (from uv)' not found for plugin 'py'. Install it first.");
    fake_program("uvx", "exit 0\n");
    // The script records its arguments in a file under HOME, which has to be set before the script
    // runs. The file shows both whether uv was called and with what.
    fake_program("uv", "echo \"$@\" > \"$HOME/uv-args\"\nexit 0\n");
    environment["HOME"] = dir.path().string();
    EXPECT_EQ(install(*manager, "noargs").error().message(),
              "Download failed for plugin 'noargs': No package name in args_template");
    auto loose = install(*manager, "loose");
    ASSERT_FALSE(loose);
    EXPECT_NE(loose.error().message().find("not pinned"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "uv-args"));  // nothing was installed unpinned

    auto installed = install(*manager, "py");
    ASSERT_TRUE(installed) << installed.error().message();
    // Only the package reaches uv; --root is an argument for the server and is left out.
    EXPECT_EQ(read_file(dir / "uv-args"), "tool install mcp-files==1.4.2\n");
    // The recorded program is the uvx found on PATH, not a file in the plugin's folder.
    EXPECT_EQ(installed->binary_path, (dir / "bin" / "uvx").string());
}

TEST_F(PluginInstallTest, AFailingUvReportsItsTrimmedErrorText) {
    catalogue = {python_spec("py", {"mcp-files==1.4.2"})};
    fake_program("uvx", "exit 0\n");
    // The error text has blank lines and spaces at both ends, and the exit code is not zero. The
    // expected message keeps just the words between them.
    fake_program("uv", "printf '\\n\\n  error: no such package  \\n\\n' >&2\nexit 2\n");
    auto manager = make();
    auto failed = install(*manager, "py");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Download failed for plugin 'py': uv tool install failed: error: no such package");
    EXPECT_FALSE(manager->get_installed("py"));
}

}  // namespace
