// Checking for, downloading, verifying and installing updates against a loopback manifest and package server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/json_fwd.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "test_signer.h"
#include "updates/update_manifest.h"
#include "updates/updater.h"

namespace {

using namespace std::chrono_literals;
using lumora::updates::UpdateError;
using lumora::updates::UpdateService;
using lumora::updates::Updater;
using lumora::updates::UpdateSettings;
using testing_support::HttpTestServer;
using testing_support::ScriptedResponse;
using updates_testing::TestSigner;

// One loopback server plays both the manifest host and the package host, and this text is the
// package it serves and the signers sign. A test publishes a manifest, lets UpdateService check
// it, which remembers a newer version as pending, and then calls install, which downloads,
// verifies and replaces the program. Results are judged by the error text, the program file, the
// names left beside it and the server's request log. The manifest must be published before the
// check, and an install needs an earlier check that found an update.
const std::string kNewProgram = std::string(200'000, 'N') + "new program";

class UpdaterTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so the folder and the server are ready here.
    // The genuine package is routed for every test, but no manifest is: each test publishes its
    // own.
    UpdaterTest() {
        EXPECT_TRUE(testing_support::write_file(program(), "old program"));
        server.route("GET", "/releases/lumora", ScriptedResponse::text(kNewProgram));
    }

    std::filesystem::path install_dir() const { return dir / "home/.local"; }
    // Lies below install_dir(), which is what makes this program count as a user install that may
    // be replaced.
    std::filesystem::path program() const { return install_dir() / "bin/lumora"; }

    // Returns a fresh copy, so a test can change one value before it builds its Updater without
    // touching the others.
    UpdateSettings settings() const {
        UpdateSettings s;
        s.stable_manifest_url = server.url("/latest.json");
        s.beta_manifest_url = server.url("/latest-beta.json");
        s.public_key = signer.public_key_file();
        s.running_version = "1.1.0";
        s.program_path = program();
        s.user_install_dir = install_dir();
        s.idle_timeout = 5s;  // hang guard
        return s;
    }

    // A manifest for this platform (or `platform`), its package signed by `by`.
    std::string manifest(const std::string& version, const TestSigner& by, std::string platform = "",
                         bool with_notes = true) const {
        if (platform.empty()) platform = std::string(lumora::updates::this_platform_key());
        core::Json doc = core::Json::object();
        doc["version"] = version;
        // Without notes the key is left out altogether, and the check then answers with a null
        // body.
        if (with_notes) doc["notes"] = "Correcciones varias";
        doc["pub_date"] = "2026-12-01T10:00:00Z";
        // The signature is made over kNewProgram whatever the server really sends, so a test
        // alters the package by changing its route and leaves the manifest alone.
        doc["platforms"][platform] = {{"url", server.url("/releases/lumora")},
                                      {"signature", updates_testing::base64(by.sign(kNewProgram))}};
        return doc.dump();
    }

    // Publishing again on the same path replaces the earlier answer, so a test can change the
    // manifest between two checks.
    void publish(const std::string& body, const char* path = "/latest.json") {
        server.route("GET", path, ScriptedResponse::json(body));
    }

    // Lists the folder holding the program, home/.local/bin, and not install_dir() itself. A file
    // left beside the program would show up as a second name.
    std::vector<std::string> install_dir_entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(program().parent_path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    testing_support::TempDir dir{"updater"};
    HttpTestServer server;
    TestSigner signer;
};

TEST_F(UpdaterTest, NoNewerVersionIsNoUpdate) {
    UpdateService service{Updater(settings())};
    // The same version, a lower one, and a pre-release of the running version, which orders below
    // its release: 1.1.0-beta.3 comes before 1.1.0.
    for (const char* version : {"1.1.0", "1.0.5", "1.1.0-beta.3"}) {
        SCOPED_TRACE(version);
        publish(manifest(version, signer));
        auto answer = service.check(false, core::CancellationToken::never());
        ASSERT_TRUE(answer) << answer.error().message();
        // Nothing newer is a successful answer holding JSON null, not an error.
        EXPECT_TRUE(answer->is_null());
    }
    // None of the checks left an update pending, so install has to fail. The empty braces pass no
    // progress callback.
    auto install = service.install({}, core::CancellationToken::never());
    ASSERT_FALSE(install);
    EXPECT_EQ(install.error().message(), "No pending update");
}

TEST_F(UpdaterTest, InstallsAVerifiedUpdateInPlace) {
    UpdateService service{Updater(settings())};
    publish(manifest("1.2.0", signer));
    auto answer = service.check(false, core::CancellationToken::never());
    ASSERT_TRUE(answer) << answer.error().message();
    // Compares the exact text, so key order counts: a JSON type that sorts its keys would put body
    // before version.
    EXPECT_EQ(answer->dump(), R"({"version":"1.2.0","body":"Correcciones varias"})");

    std::uint64_t received = 0;
    std::vector<std::optional<std::uint64_t>> totals;
    auto installed = service.install(
        [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
            // The first argument is the size of this piece and not a running total, so the pieces
            // must add up to the package's 200,011 bytes (200,000 plus 11).
            received += chunk;
            totals.push_back(total);
        },
        core::CancellationToken::never());
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_EQ(testing_support::read_file(program()), kNewProgram);
    EXPECT_EQ(received, kNewProgram.size());
    ASSERT_FALSE(totals.empty());
    EXPECT_EQ(totals.front(), kNewProgram.size());
    EXPECT_EQ(install_dir_entries(), std::vector<std::string>{"lumora"});  // no temporary file left
    // Newly created files normally have no execute permission, so a correct content alone would
    // not prove that the new program can be started.
    EXPECT_TRUE((std::filesystem::status(program()).permissions() & std::filesystem::perms::owner_exec) !=
                std::filesystem::perms::none);
    // Installing took the update: a second installation has nothing to install.
    EXPECT_EQ(service.install({}, core::CancellationToken::never()).error().message(), "No pending update");
}

TEST_F(UpdaterTest, PackageWithoutAnnouncedSizeReportsNoTotal) {
    // Sends the package in two pieces, 1,000 and 199,011 bytes, without announcing a length. The
    // installation must still succeed, with the total empty in every progress report.
    server.route("GET", "/releases/lumora", ScriptedResponse::stream({{kNewProgram.substr(0, 1000)},
                                                                       {kNewProgram.substr(1000)}}));
    UpdateService service{Updater(settings())};
    publish(manifest("1.2.0", signer));
    ASSERT_TRUE(service.check(false, core::CancellationToken::never()));
    std::vector<std::optional<std::uint64_t>> totals;
    ASSERT_TRUE(service.install([&](std::uint64_t, std::optional<std::uint64_t> t) { totals.push_back(t); },
                                core::CancellationToken::never()));
    ASSERT_FALSE(totals.empty());
    for (const auto& total : totals) EXPECT_FALSE(total.has_value());
    EXPECT_EQ(testing_support::read_file(program()), kNewProgram);
}

TEST_F(UpdaterTest, FailedInstallationsLeaveTheProgramAsItWas) {
    struct Case {
        const char* name;
        std::string manifest;
        // Empty means that the genuine package is served.
        std::optional<ScriptedResponse> package;
        const char* error;  // whole text, or a prefix ending in "…"
    };
    // Seed 42 gives the id bytes 42 to 49 against the configured key's 1 to 8, so the error names
    // a different key although the package itself is genuine.
    TestSigner stranger(42);
    const Case cases[] = {
        {"bad signature", manifest("1.2.0", stranger), std::nullopt,
         "The signature was created with a different key than the one provided"},
        {"tampered package", manifest("1.2.0", signer), ScriptedResponse::text(kNewProgram + "!"),
         "The signature verification failed"},
        {"cut download", manifest("1.2.0", signer),
         ScriptedResponse::stream({{kNewProgram.substr(0, 5000)}}).with_content_length().then_disconnect(),
         "The update download was interrupted: …"},
        {"package missing", manifest("1.2.0", signer), ScriptedResponse::text("gone", 404),
         "Download request failed with status: 404 Not Found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Routes stay on the shared server from one case to the next, so the genuine package has
        // to be put back explicitly; otherwise a case would depend on the one before it.
        if (c.package) {
            server.route("GET", "/releases/lumora", *c.package);
        } else {
            server.route("GET", "/releases/lumora", ScriptedResponse::text(kNewProgram));
        }
        // A new service for each case keeps a pending update from reaching the next one.
        UpdateService service{Updater(settings())};
        publish(c.manifest);
        ASSERT_TRUE(service.check(false, core::CancellationToken::never()));
        auto installed = service.install({}, core::CancellationToken::never());
        ASSERT_FALSE(installed);
        std::string expected = c.error;
        if (expected.ends_with("…")) {
            // The ellipsis takes several bytes in UTF-8, so its whole encoded size is cut off and
            // not one character. Only the fixed start is compared, as the rest varies with the
            // cause of the interruption.
            expected.resize(expected.size() - std::string_view("…").size());
            EXPECT_TRUE(installed.error().message().starts_with(expected)) << installed.error().message();
        } else {
            EXPECT_EQ(installed.error().message(), expected);
        }
        EXPECT_EQ(testing_support::read_file(program()), "old program");
        EXPECT_EQ(install_dir_entries(), std::vector<std::string>{"lumora"});
        // A failed installation uses up the pending update too; a new check is needed before
        // another try.
        EXPECT_EQ(service.install({}, core::CancellationToken::never()).error().message(), "No pending update");
    }
}

TEST_F(UpdaterTest, ManifestForAnotherPlatformIsAnError) {
    UpdateService service{Updater(settings())};
    // The version is newer, so only the missing platform entry can cause the error. This needs
    // this_platform_key() to be something other than windows-x86_64.
    publish(manifest("1.2.0", signer, "windows-x86_64"));
    auto answer = service.check(false, core::CancellationToken::never());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), fmt::format("the platform `{}` was not found on the response `platforms` object",
                                                    lumora::updates::this_platform_key()));
}

TEST_F(UpdaterTest, ChecksTheChannelOfTheDeveloperModeOnly) {
    UpdateService service{Updater(settings())};
    // The first argument of check() selects the manifest: true reads the beta address, false the
    // stable one. The two offer different versions here, so the answer shows which was read.
    publish(manifest("1.3.0-beta.1", signer, "", false), "/latest-beta.json");
    publish(manifest("1.1.0", signer));
    auto beta = service.check(true, core::CancellationToken::never());
    ASSERT_TRUE(beta) << beta.error().message();
    EXPECT_EQ(beta->dump(), R"({"version":"1.3.0-beta.1","body":null})");
    auto stable = service.check(false, core::CancellationToken::never());
    ASSERT_TRUE(stable);
    EXPECT_TRUE(stable->is_null());
    std::vector<std::string> paths;
    for (const auto& request : server.requests()) paths.push_back(request.path);
    // Each check asks for its own channel's manifest and nothing else, in the order of the calls.
    EXPECT_EQ(paths, (std::vector<std::string>{"/latest-beta.json", "/latest.json"}));
}

TEST_F(UpdaterTest, FailedCheckKeepsThePendingUpdate) {
    UpdateService service{Updater(settings())};
    publish(manifest("1.2.0", signer));
    ASSERT_TRUE(service.check(false, core::CancellationToken::never()));
    publish("not json");
    auto failed = service.check(false, core::CancellationToken::never());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Could not fetch a valid release JSON from the remote");
    // The update found by the first check is still pending after the failed one, so it installs
    // without another check.
    EXPECT_TRUE(service.install({}, core::CancellationToken::never()));
    EXPECT_EQ(testing_support::read_file(program()), kNewProgram);
}

TEST_F(UpdaterTest, ProgramOutsideTheUserInstallIsLeftToThePackageManager) {
    auto s = settings();
    // Lies under usr/bin in the temporary folder, outside the home/.local given as the user
    // install.
    s.program_path = dir / "usr/bin/lumora";
    ASSERT_TRUE(testing_support::write_file(s.program_path, "system program"));
    UpdateService service{Updater(s)};
    publish(manifest("1.2.0", signer));
    // The check still reports the update; it is install that refuses.
    ASSERT_TRUE(service.check(false, core::CancellationToken::never()));
    auto installed = service.install({}, core::CancellationToken::never());
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().is(UpdateError::NotUserInstall));
    EXPECT_EQ(installed.error().message(), lumora::updates::kPackageManagerOwnsProgram);
    EXPECT_EQ(testing_support::read_file(s.program_path), "system program");
    // The single request is the manifest's, so the refusal came before the package was fetched.
    EXPECT_EQ(server.requests().size(), 1u);  // nothing was downloaded
}

TEST_F(UpdaterTest, UnconfiguredOrInsecureSettings) {
    auto none = settings();
    // An empty address means that updates are not set up: the check succeeds with null and sends
    // no request.
    none.stable_manifest_url.clear();
    UpdateService unconfigured{Updater(none)};
    auto answer = unconfigured.check(false, core::CancellationToken::never());
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(server.request_count(), 0u);

    auto insecure = settings();
    // The .example domain is reserved and leads to no real host, so this error has to come from
    // looking at the address and not from a server's answer.
    insecure.stable_manifest_url = "http://updates.example/latest.json";
    auto refused = UpdateService{Updater(insecure)}.check(false, core::CancellationToken::never());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "The configured updater endpoint must use a secure protocol like `https`.");

    auto keyless = settings();
    keyless.public_key.clear();
    UpdateService service{Updater(keyless)};
    publish(manifest("1.2.0", signer));
    // Checking works without a public key; the key is first required when installing.
    ASSERT_TRUE(service.check(false, core::CancellationToken::never()));
    auto installed = service.install({}, core::CancellationToken::never());
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().is(UpdateError::NoPublicKey));
    EXPECT_EQ(testing_support::read_file(program()), "old program");
}

}  // namespace

namespace {

TEST_F(UpdaterTest, PackageAnnouncedLargerThanTheCapIsRefusedBeforeItsBody) {
    // Announces 2 GiB, sends a few bytes and waits: only the announced size can end this at once.
    testing_support::RawHttpPeer huge("HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\nNNNN");
    std::string doc = manifest("1.2.0", signer);
    const std::string old_url = server.url("/releases/lumora");
    // Swaps the package address in the finished JSON text. The signature stays valid because it
    // covers the package and not its address. The search relies on the address standing in the
    // text unescaped, since replace() throws if find() has no match.
    doc.replace(doc.find(old_url), old_url.size(), huge.url("/releases/lumora"));
    UpdateService service{Updater(settings())};
    publish(doc);
    ASSERT_TRUE(service.check(false, core::CancellationToken::never()));
    std::uint64_t written = 0;
    auto installed = service.install([&](std::uint64_t n, std::optional<std::uint64_t>) { written += n; },
                                     core::CancellationToken::never());
    ASSERT_FALSE(installed);
    // The announced size is exactly twice the limit: 2 × 1073741824 = 2147483648.
    EXPECT_EQ(installed.error().message(),
              "The update package is too large: 2147483648 bytes announced, the limit is 1073741824 bytes");
    // No byte may be reported as received, which shows that the refusal came ahead of the body.
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(testing_support::read_file(program()), "old program");
    EXPECT_EQ(install_dir_entries(), std::vector<std::string>{"lumora"});
}

TEST_F(UpdaterTest, StalledDownloadEndsAtTheIdleTimeOut) {
    auto s = settings();
    s.idle_timeout = std::chrono::seconds(1);  // long enough for the manifest's answer on a busy machine
    // The first 100 bytes come at once and the rest is held back for 5 seconds, well beyond the 1
    // second idle limit, so the download must be given up during that pause.
    server.route("GET", "/releases/lumora",
                 ScriptedResponse::stream({{kNewProgram.substr(0, 100)}, {kNewProgram.substr(100), 5s}})
                     .with_content_length());
    UpdateService service{Updater(s)};
    publish(manifest("1.2.0", signer));
    ASSERT_TRUE(service.check(false, core::CancellationToken::never()));
    auto installed = service.install({}, core::CancellationToken::never());
    ASSERT_FALSE(installed);
    // Only the start is compared, because the text after the colon gives the particular cause.
    EXPECT_TRUE(installed.error().message().starts_with("The update download was interrupted: "))
        << installed.error().message();
    EXPECT_EQ(testing_support::read_file(program()), "old program");
    // The 100 bytes already received must not remain as a partial file beside the program.
    EXPECT_EQ(install_dir_entries(), std::vector<std::string>{"lumora"});
}

}  // namespace
