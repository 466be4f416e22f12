/*
 * Runs download_model_files against HTTP servers scripted in the test, then checks the result, the
 * requests the servers recorded and what is left on disk. DownloadTest serves a manifest that
 * carries its digests from one server; Hub uses two, and the model's digest arrives in the
 * redirect from the first to the second. A test sets its routes before it runs the download, and a
 * later route for the same path takes the place of the earlier one. The cache folder lasts for the
 * whole test, so a second run starts from the files the first one left unless the test clears
 * them.
 */
#include "embeddings/model_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <optional>

#include "core/codec/sha256.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora::embeddings;
using testing_support::HttpTestServer;
using testing_support::RecordedRequest;
using testing_support::ScriptedResponse;
using testing_support::StreamChunk;

const std::string config_bytes = R"({"hidden_size":384})";
// 10,000 bytes in two different halves, so a resumed file whose pieces are joined at the wrong
// offset differs in content or length from the original.
const std::string model_bytes = std::string(5000, 'm') + std::string(5000, 'n');

// Sizes and digests are computed from the served constants, so they cannot drift apart. The order
// counts: tests take the model as files[1] and expect it to be reported as file number 2.
ModelManifest manifest() {
    return ModelManifest{"intfloat/multilingual-e5-small", "0123abcd",
                         {{"config.json", config_bytes.size(), core::sha256_hex(config_bytes)},
                          {"onnx/model.onnx", model_bytes.size(), core::sha256_hex(model_bytes)}}};
}

ModelDownloadOptions options(const HttpTestServer& server) {
    ModelDownloadOptions o;
    o.hub_url = server.url("").substr(0, server.url("").size());
    // The route paths here begin with a slash, so the hub address is kept without one at its end.
    if (!o.hub_url.empty() && o.hub_url.back() == '/') o.hub_url.pop_back();
    // Short enough that a scripted pause of 2,000 ms counts as a stall, while the test itself ends
    // quickly.
    o.stall_timeout = std::chrono::milliseconds(300);
    o.retry_pause = std::chrono::milliseconds(1);
    o.progress_every = 4000;
    return o;
}

// Serves `bytes`, answering "Range: bytes=N-" with a 206 of the rest. (Streamed, so the peer's own range
// handling leaves the answer alone.)
ScriptedResponse serve(const RecordedRequest& request, const std::string& bytes) {
    if (request.method == "HEAD") return ScriptedResponse::status_only(200);
    const auto range = request.header("Range");
    if (!range.starts_with("bytes=")) return ScriptedResponse::text(bytes);
    // For "bytes=4000-" the text after the sixth character is "4000-"; stoul stops at the dash and
    // gives 4000. A start beyond the end of `bytes` would make substr throw, so a test must not
    // leave a longer partial file for a route that answers this way.
    const std::size_t from = std::stoul(range.substr(6));
    auto partial = ScriptedResponse::stream({StreamChunk{bytes.substr(from)}});
    partial.status = 206;
    // With 4000 asked of 10,000 bytes this reads "bytes 4000-9999/10000": the last position is
    // inclusive, hence the minus one.
    return std::move(partial).with_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                               std::to_string(bytes.size() - 1) + "/" +
                                                               std::to_string(bytes.size()));
}

struct DownloadTest : ::testing::Test {
    HttpTestServer server;
    testing_support::TempDir dir;
    // Built from `dir`, so it must stay declared after it: members are initialized in the order of
    // declaration.
    fs::path cache = dir / "fastembed_cache";
    const std::string base = "/intfloat/multilingual-e5-small/resolve/0123abcd/";
    std::vector<ModelDownloadProgress> progress;

    // Reads the server's address anew on each call but keeps the same cache, and adds to
    // `progress` without clearing it, so after two runs the vector holds the reports of both.
    core::Result<fs::path> run() {
        return download_model_files(manifest(), cache, options(server),
                                    [&](const ModelDownloadProgress& p) { progress.push_back(p); },
                                    core::CancellationToken());
    }
    void serve_config() {
        server.route("*", base + "config.json", [](const RecordedRequest& r) { return serve(r, config_bytes); });
    }
};

TEST_F(DownloadTest, FetchesFromThePinnedRevisionVerifiesAndSkipsWhatIsInPlace) {
    serve_config();
    server.route("*", base + "onnx/model.onnx", [](const RecordedRequest& r) { return serve(r, model_bytes); });
    auto first = run();
    ASSERT_TRUE(first) << first.error().chain();
    EXPECT_TRUE(file_matches(cache / "onnx/model.onnx", manifest().files[1]));
    EXPECT_FALSE(fs::exists(cache / "onnx/model.onnx.part"));
    // The last report must be for the second file with all of its 10,000 bytes, although reports
    // are spaced 4,000 bytes apart and 10,000 is no multiple of that.
    EXPECT_EQ(progress.back().file_number, 2U);
    EXPECT_EQ(progress.back().done, model_bytes.size());
    EXPECT_EQ(server.requests()[0].method, "HEAD");
    EXPECT_EQ(server.requests()[1].header("User-Agent"), "Lumora-DownloadManager/0.1");

    // The second run must find both files in place from the disk alone: an equal count means that
    // not even a HEAD was sent.
    const auto requests = server.request_count();
    ASSERT_TRUE(run());
    EXPECT_EQ(server.request_count(), requests);
}

TEST_F(DownloadTest, ACutTransferResumesWithARange) {
    serve_config();
    // The handler runs while the test's own thread is blocked in run(), so the count is shared
    // between threads.
    std::atomic<int> calls{0};
    server.route("*", base + "onnx/model.onnx", [&](const RecordedRequest& r) {
        // The method is tested first, so a HEAD does not use up the one broken answer. The first
        // GET yields 4,000 bytes and a cut; later ones go through serve(), which honours the
        // range.
        if (r.method == "GET" && calls++ == 0) {
            // Chunked, and the connection closes before the closing chunk: a broken body.
            return ScriptedResponse::stream({StreamChunk{model_bytes.substr(0, 4000)}}).then_disconnect();
        }
        return serve(r, model_bytes);
    });
    auto result = run();
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_TRUE(file_matches(cache / "onnx/model.onnx", manifest().files[1]));
    // The retry happens inside the same run() and asks for what follows the 4,000 bytes already
    // received, not for the whole file.
    EXPECT_EQ(server.last_request()->header("Range"), "bytes=4000-");
}

TEST_F(DownloadTest, AServerThatIgnoresTheRangeIsReadFromTheStart) {
    serve_config();
    fs::create_directories(cache / "onnx");
    // Eight bytes that are not the start of the model, so there is something to resume. Appending
    // the full answer to them would give 10,008 bytes; the match below holds only if the partial
    // file is started over. The temporary stream closes at the end of the statement, so the bytes
    // are on disk before the run.
    std::ofstream(cache / "onnx/model.onnx.part") << "garbage!";
    // A streamed answer is never cut to the range: the whole file comes back with 200.
    server.route("*", base + "onnx/model.onnx", [](const RecordedRequest& r) {
        if (r.method == "HEAD") return ScriptedResponse::status_only(200);
        return ScriptedResponse::stream({StreamChunk{model_bytes}});
    });
    auto result = run();
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_TRUE(file_matches(cache / "onnx/model.onnx", manifest().files[1]));
}

TEST_F(DownloadTest, WrongBytesAndStallsAreRefused) {
    serve_config();
    std::string wrong = model_bytes;
    // One byte changes and the length stays 10,000, so the size check passes and the digest has to
    // catch it.
    wrong[42] = 'x';
    server.route("*", base + "onnx/model.onnx", [wrong](const RecordedRequest& r) { return serve(r, wrong); });
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Failed to download onnx/model.onnx");
    EXPECT_NE(result.error().chain().find("checksum mismatch for onnx/model.onnx"), std::string::npos);
    EXPECT_FALSE(fs::exists(cache / "onnx/model.onnx"));
    // The partial file must go too, or the next run would resume from bytes already known to be
    // wrong.
    EXPECT_FALSE(fs::exists(cache / "onnx/model.onnx.part"));

    server.route("*", base + "onnx/model.onnx", [](const RecordedRequest& r) {
        if (r.method == "HEAD") return ScriptedResponse::status_only(200);
        // Two bytes arrive, then a pause of 2,000 ms against a stall timeout of 300 ms.
        return ScriptedResponse::stream({StreamChunk{"mm"}, StreamChunk{"mm", std::chrono::milliseconds(2000)}});
    });
    auto stalled = run();
    ASSERT_FALSE(stalled);
    EXPECT_NE(stalled.error().chain().find("Connection stalled"), std::string::npos) << stalled.error().chain();
    EXPECT_FALSE(fs::exists(cache / "onnx/model.onnx"));

    // The earlier runs left config.json in place, and a file in place is not requested again, so
    // without this the 404 would never be seen.
    fs::remove_all(cache);
    server.route("*", base + "config.json", ScriptedResponse::status_only(404));

    auto missing = run();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Failed to download config.json");
}

// The hub as it answers without a deployment manifest: small files straight from the hub, large ones redirected
// to a file store on another origin, the redirect naming the file's SHA-256 in X-Linked-Etag and its length in
// X-Linked-Size (the hub's own ETag of a small file is a git object id, which names no digest).
struct Hub {
    // The route handlers hold `this` and read the fields when a request comes in. A test can
    // therefore change served_model or the named values after construction, and a Hub must not be
    // copied or moved.
    HttpTestServer hub;
    HttpTestServer store;
    testing_support::TempDir dir;
    fs::path cache = dir / "fastembed_cache";
    const std::string base = "/intfloat/multilingual-e5-small/resolve/main/";
    std::string served_model = model_bytes;     // what the store sends
    std::string named_digest = core::sha256_hex(model_bytes);
    std::string named_size = std::to_string(model_bytes.size());

    static ModelManifest table() {
        // The digests are left empty: the model's comes from the redirect, while config.json has
        // just its length to be checked against.
        return ModelManifest{"intfloat/multilingual-e5-small", "main",
                             {{"config.json", config_bytes.size(), {}}, {"onnx/model.onnx", model_bytes.size(), {}}}};
    }
    Hub() {
        hub.route("*", base + "config.json", [](const RecordedRequest& r) {
            auto answer = serve(r, config_bytes);
            // Forty hex digits, where a SHA-256 has sixty-four. Code that took this tag for the
            // file's digest would refuse a good config.json.
            return std::move(answer).with_header("ETag", "\"0123456789abcdef0123456789abcdef01234567\"");
        });
        hub.route("*", base + "onnx/model.onnx", [this](const RecordedRequest&) {
            return ScriptedResponse::status_only(302)
                .with_header("Location", store.url("/blobs/model?signature=s3cret"))
                .with_header("X-Linked-Etag", "\"" + named_digest + "\"")
                .with_header("X-Linked-Size", named_size);
        });
        store.route("GET", "/blobs/model", [this](const RecordedRequest& r) { return serve(r, served_model); });
    }
    // The default of 20 s replaces the 300 ms set by options(), so a slow machine is not mistaken
    // for a stall; the stalling case passes the short time itself.
    core::Result<fs::path> run(std::chrono::milliseconds stall = std::chrono::seconds(20)) {
        auto o = options(hub);
        o.stall_timeout = stall;
        return download_model_files(table(), cache, o, {}, core::CancellationToken());
    }
};

TEST(HubDownload, FollowsTheHubToItsFileStoreAndChecksTheNamedDigest) {
    Hub h;
    auto result = h.run();
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_EQ(testing_support::read_file(h.cache / "onnx/model.onnx"), model_bytes);
    EXPECT_EQ(testing_support::read_file(h.cache / "config.json"), config_bytes);
    // The file store is asked with GET only (its signed address is not for HEAD).
    for (const auto& r : h.store.requests()) EXPECT_EQ(r.method, "GET");
}

TEST(HubDownload, AResumedFileIsCheckedWhole) {
    Hub h;
    fs::create_directories(h.cache / "onnx");
    // 3,000 good bytes are on disk and 7,000 are still to come. The named digest covers all
    // 10,000, so hashing just the fetched part would fail the run.
    std::ofstream(h.cache / "onnx/model.onnx.part") << model_bytes.substr(0, 3000);
    auto result = h.run();
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_EQ(testing_support::read_file(h.cache / "onnx/model.onnx"), model_bytes);
    EXPECT_EQ(h.store.last_request()->header("Range"), "bytes=3000-");
}

TEST(HubDownload, WrongBytesWrongLengthAStallOrNoHubLeaveNothingInPlace) {
    struct Case {
        const char* label;
        std::function<void(Hub&)> arrange;
        const char* cause;
        std::chrono::milliseconds stall = std::chrono::seconds(20);
    };
    // Each case breaks one thing. The shorter file has 9,999 bytes and its digest is named to
    // match, so the length alone can refuse it. The hub that names 99 contradicts the table's
    // 10,000 while the store still holds the right bytes.
    const std::vector<Case> cases = {
        {"bytes that are not the named digest", [](Hub& t) { t.served_model[7] = 'x'; },
         "checksum mismatch for onnx/model.onnx"},
        {"a shorter file than the table's", [](Hub& t) { t.served_model.pop_back(); t.named_digest = core::sha256_hex(t.served_model); },
         "size mismatch for onnx/model.onnx"},
        {"a hub that names another length", [](Hub& t) { t.named_size = "99"; },
         "size mismatch for onnx/model.onnx: expected 10000 bytes, got 99"},
        {"a store that stalls", [](Hub& t) {
             t.store.route("GET", "/blobs/model", ScriptedResponse::stream({StreamChunk{"mm"}, StreamChunk{"mm", std::chrono::milliseconds(3000)}}));
         }, "Connection stalled", std::chrono::milliseconds(300)},
    };
    for (const auto& c : cases) {
        // A fresh Hub gives each case its own cache and servers, so no file or altered field
        // carries over to the next.
        Hub t;
        c.arrange(t);
        auto result = t.run(c.stall);
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(result.error().message(), "Failed to download onnx/model.onnx") << c.label;
        EXPECT_NE(result.error().chain().find(c.cause), std::string::npos) << c.label << ": " << result.error().chain();
        EXPECT_FALSE(fs::exists(t.cache / "onnx/model.onnx")) << c.label;
        EXPECT_TRUE(fs::exists(t.cache / "config.json")) << c.label << ": files before it stay";
    }

    // The hub down: nothing listens where it was.
    testing_support::TempDir dir;
    // Held in an optional so that it can be destroyed midway: options() copies the address while
    // the server is up, and reset() then stops it. The first file of the table is the one that
    // fails.
    std::optional<HttpTestServer> gone(std::in_place);
    auto o = options(*gone);
    gone.reset();
    auto down = download_model_files(Hub::table(), dir / "cache", o, {}, core::CancellationToken());
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().message(), "Failed to download config.json");
    EXPECT_NE(down.error().chain().find("Failed to send download request"), std::string::npos) << down.error().chain();
    EXPECT_FALSE(fs::exists(dir / "cache" / "config.json"));
}

// A link planted under a partial download's name is never written through, and only a regular file is renamed into place.
TEST_F(DownloadTest, APlantedLinkIsNeverWrittenThrough) {
    serve_config();
    server.route("*", base + "onnx/model.onnx", [](const RecordedRequest& r) { return serve(r, model_bytes); });
    struct Case {
        const char* label;
        std::string outside;  // what the link's target holds
    };
    // config.json has 19 bytes. A target of 5 would look like a partial file to be continued from
    // byte 5; one of 29 looks complete or too long. Both ways of treating a leftover are thus
    // tried through the link.
    const std::vector<Case> cases = {
        {"a target shorter than the file (it would be continued)", "ajeno"},
        {"a target as long as the file or longer", std::string(config_bytes.size() + 10, 'z')},
    };
    for (const auto& c : cases) {
        // Clears the config.json of the previous case, which would otherwise be skipped and leave
        // the planted link untouched.
        fs::remove_all(cache);
        fs::create_directories(cache);
        const fs::path victim = dir / "fuera.txt";
        ASSERT_TRUE(testing_support::write_file(victim, c.outside));
        fs::create_symlink(victim, cache / "config.json.part");
        auto result = run();
        ASSERT_TRUE(result) << c.label << ": " << result.error().chain();
        EXPECT_EQ(testing_support::read_file(victim), c.outside) << c.label << ": the file outside was written";
        // Checked apart from the content, because reading through a link would show the right
        // bytes even if the link itself had been renamed into place.
        EXPECT_FALSE(fs::is_symlink(cache / "config.json")) << c.label;
        EXPECT_EQ(testing_support::read_file(cache / "config.json"), config_bytes) << c.label;
    }
}

// A folder planted in the cache (or the cache itself) as a link, a dangling link, a FIFO or a file: the download
// fails before anything is fetched into it, and nothing lands outside the data folder.
TEST_F(DownloadTest, AFolderPlantedInTheCacheIsNeverWrittenThrough) {
    serve_config();
    server.route("*", base + "onnx/model.onnx", [](const RecordedRequest& r) { return serve(r, model_bytes); });
    const fs::path outside = dir / "fuera";
    struct Case {
        const char* label;
        std::function<void()> plant;
    };
    // An ASSERT inside one of these lambdas returns from the lambda and not from the test, and it
    // compiles only because the lambda returns void.
    const Case cases[] = {
        {"onnx a link to a folder outside", [&] { fs::create_symlink(outside, cache / "onnx"); }},
        {"onnx a dangling link", [&] { fs::create_symlink(dir / "nowhere", cache / "onnx"); }},
        {"onnx a FIFO", [&] { ASSERT_EQ(::mkfifo((cache / "onnx").c_str(), 0600), 0); }},
        {"onnx a file", [&] { ASSERT_TRUE(testing_support::write_file(cache / "onnx", "x")); }},
        {"the cache a link to a folder outside", [&] {
             fs::remove_all(cache);
             fs::create_symlink(outside, cache);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // remove_all deletes a link itself and does not follow it, so this also clears a cache
        // that the case before turned into a link. Both folders are then made again, empty, before
        // planting.
        fs::remove_all(cache);
        fs::remove_all(outside);
        fs::create_directories(cache);
        fs::create_directories(outside);
        c.plant();
        auto result = run();
        ASSERT_FALSE(result);
        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
    }
}

// A wrong digest is final: the same bytes would come again. A dripping hub is given up at the file's deadline.
TEST_F(DownloadTest, AWrongDigestIsNotFetchedAgainAndEachFileHasADeadline) {
    serve_config();
    std::string wrong = model_bytes;
    wrong[42] = 'x';
    // Counts GETs alone, so the HEAD that comes before a download does not disturb the expected
    // count of one.
    std::atomic<int> fetches{0};
    server.route("*", base + "onnx/model.onnx", [&](const RecordedRequest& r) {
        if (r.method == "GET") ++fetches;
        return serve(r, wrong);
    });
    auto wrong_digest = run();
    ASSERT_FALSE(wrong_digest);
    EXPECT_NE(wrong_digest.error().chain().find("checksum mismatch for onnx/model.onnx"), std::string::npos);
    EXPECT_EQ(fetches.load(), 1) << "a wrong digest was fetched again";

    // Two bytes every 50 ms would take 10 s; the deadline (a tiny floor, no allowance for the length) ends it.
    server.route("*", base + "onnx/model.onnx", [](const RecordedRequest& r) {
        if (r.method == "HEAD") return ScriptedResponse::status_only(200);
        std::vector<StreamChunk> drip;
        // 200 pieces of two bytes make 400 bytes in all. Each pause of 50 ms is far below the 20 s
        // stall timeout set below, so the stall check stays quiet and the deadline has to end the
        // transfer.
        for (int i = 0; i < 200; ++i) drip.push_back(StreamChunk{"mm", std::chrono::milliseconds(50)});
        return ScriptedResponse::stream(std::move(drip));
    });
    auto o = options(server);
    o.stall_timeout = std::chrono::seconds(20);
    o.file_time_floor = std::chrono::milliseconds(1);
    o.slowest_rate = std::uint64_t{1} << 40;
    // config.json is still in place from the first run, so the tiny deadline falls on the model.
    // With an empty cache it could hit config.json first and change the message expected below.
    auto dripped = download_model_files(manifest(), cache, o, {}, core::CancellationToken());
    ASSERT_FALSE(dripped);
    EXPECT_EQ(dripped.error().message(), "Failed to download onnx/model.onnx");
    EXPECT_NE(dripped.error().chain().find("Download did not finish in the time allowed"), std::string::npos)
        << dripped.error().chain();
    EXPECT_FALSE(fs::exists(cache / "onnx/model.onnx"));
}

// A redirect off the hub's origin gets the address check, and the bytes come from the address that was checked.
TEST(HubDownload, RedirectsElsewhereGetTheAddressCheck) {
    struct Case {
        const char* label;
        std::string host;                  // the file store's host in the redirect
        std::vector<std::string> answers;  // what the resolver says of it
        bool allowed;
    };
    // The host goes into the redirect and the answers are what the resolver returns for it. A
    // single disallowed answer refuses the name even when another one is allowed. Loopback passes
    // in the last case because the hub is on loopback as well.
    const std::vector<Case> cases = {
        {"a private address", "10.1.2.3", {"10.1.2.3"}, false},
        {"a name of the local network", "almacen.test", {"192.168.1.20"}, false},
        {"a name with one bad answer among good ones", "almacen.test", {"127.0.0.1", "169.254.169.254"}, false},
        {"an IPv4 address carried in IPv6", "almacen.test", {"::ffff:0:10.0.0.1"}, false},
        {"a name that checks out (loopback, as the hub is local)", "almacen.test", {"127.0.0.1"}, true},
    };
    for (const auto& c : cases) {
        Hub t;
        const std::string location =
            "http://" + c.host + ":" + std::to_string(t.store.port()) + "/blobs/model?signature=s3cret";
        // Takes the place of the route set by Hub's constructor, to swap the host in the redirect.
        // `t` is captured by reference, which holds because the route belongs to a server inside
        // `t`.
        t.hub.route("*", t.base + "onnx/model.onnx", [location, &t](const RecordedRequest&) {
            return ScriptedResponse::status_only(302)
                .with_header("Location", location)
                .with_header("X-Linked-Etag", "\"" + t.named_digest + "\"")
                .with_header("X-Linked-Size", t.named_size);
        });
        auto o = options(t.hub);
        // Returns the case's answers whatever name is asked for, so no real lookup is needed. The
        // names end in the reserved "test" domain, so the allowed case can reach the store only
        // through the address given here.
        o.resolver = [answers = c.answers](const std::string&) { return answers; };
        auto result = download_model_files(Hub::table(), t.cache, o, {}, core::CancellationToken());
        if (!c.allowed) {
            ASSERT_FALSE(result) << c.label;
            EXPECT_NE(result.error().chain().find("refused: address not allowed"), std::string::npos)
                << c.label << ": " << result.error().chain();
            // The refusal must come before a connection is made: an empty list shows that the
            // store was not asked at all.
            EXPECT_TRUE(t.store.requests().empty()) << c.label;
            EXPECT_FALSE(fs::exists(t.cache / "onnx/model.onnx")) << c.label;
            continue;
        }
        ASSERT_TRUE(result) << c.label << ": " << result.error().chain();
        EXPECT_EQ(testing_support::read_file(t.cache / "onnx/model.onnx"), model_bytes);
    }
}

// Pins the order as well as the numbers, with config.json first and the model, by far the largest
// of the sizes checked, last. The sizes are exact byte counts: a file of another length is
// refused, so a change in the table has to be repeated here.
TEST(DefaultTable, IsTheModelsFiveFilesFromMainInDownloadOrder) {
    const auto table = default_model_manifest();
    EXPECT_EQ(table.revision, "main");
    ASSERT_EQ(table.files.size(), 5U);
    EXPECT_EQ(table.files[0].name, "config.json");
    EXPECT_EQ(table.files[0].size, 655U);
    EXPECT_EQ(table.files[3].size, 17'231'853U);
    EXPECT_EQ(table.files[4].name, "onnx/model.onnx");
    EXPECT_EQ(table.files[4].size, 469'362'133U);
}

}  // namespace
