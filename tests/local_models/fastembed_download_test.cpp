// The text-embedding model's install as a task, against a loopback model hub serving the small generated test model
// (real files that load), from a pinned revision with a manifest built here, or from "main" with the model's table.
#include "local_models/fastembed_download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/codec/sha256.h"
#include "embeddings/model_files.h"
#include "embeddings/model_manifest.h"
#include "local_models/model_files.h"
#include "log/folders.h"
#include "support/file_server_peer.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"
#include "tasks/task_manager.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace lumora::local_models;
using testing_support::FileFault;
using testing_support::FileServerPeer;

// Stands for a pinned commit. The manifest cases below drop its first digit or put a branch name
// in its place, and both must be refused.
constexpr const char* fastembed_revision = "0123456789abcdef0123456789abcdef01234567";
// Found relative to the running test binary through Linux's /proc: a binary at `build/bin/tests`
// reads `build/test-data/embedding-model`. The working directory therefore does not matter.
fs::path test_model_folder() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "test-data" / "embedding-model";
}

// Read once, before main, in the order of the product's own list of names. The tests rely on that
// order by index: 3 is `tokenizer.json` and 4 is `onnx/model.onnx`.
const std::vector<std::pair<std::string, std::string>> fastembed_files = [] {
    std::vector<std::pair<std::string, std::string>> files;
    for (auto name : lumora::embeddings::embedding_model_file_names) {
        files.emplace_back(std::string(name), testing_support::read_file(test_model_folder() / name));
    }
    return files;
}();

// The path the download is expected to ask for. The name may hold a folder, as in
// `onnx/model.onnx`, and the revision defaults to the pinned one.
std::string fastembed_hub_path(const std::string& name, const std::string& revision = fastembed_revision) {
    return "/intfloat/multilingual-e5-small/resolve/" + revision + "/" + name;
}

// The model's table as this test model has it, from "main" without digests.
lumora::embeddings::ModelManifest test_model_table() {
    // Each entry has the real size of the test file but an empty digest, so this table can stand
    // in for the product's own, whose sizes would not fit the small test model.
    lumora::embeddings::ModelManifest table{"intfloat/multilingual-e5-small", "main", {}};
    for (const auto& [name, bytes] : fastembed_files) table.files.push_back({name, bytes.size(), {}});
    return table;
}

// Sizes and digests are computed from the very bytes the hub serves, so an unchanged manifest
// matches. Tests start from this document and alter one part of it.
core::Json fastembed_manifest_json() {
    core::Json files = core::Json::array();
    for (const auto& [name, bytes] : fastembed_files) {
        files.push_back({{"name", name}, {"size", bytes.size()}, {"sha256", core::sha256_hex(bytes)}});
    }
    return {{"repository", "intfloat/multilingual-e5-small"}, {"revision", fastembed_revision}, {"files", files}};
}

// Joins a loopback hub, a task manager and a recording sink, so a test can check the returned
// answer, the files on disk, the requests made and the task events of the same download.
class FastembedDownload : public ::testing::Test {
protected:
    FastembedDownload() {
        lumora::Folders::Environment env;
        env.appdata = root.path().string();
        folders.emplace(env);
        // Each file is served under both revisions. A download from the wrong one would still
        // succeed, so tests must look at the recorded paths to tell them apart.
        for (const auto& [name, bytes] : fastembed_files) {
            hub.serve(fastembed_hub_path(name), bytes);
            hub.serve(fastembed_hub_path(name, "main"), bytes);
        }
        settings.manifest = fastembed_manifest_json().dump();
        // Used when the manifest setting is empty; with a manifest set, as here by default, the
        // pinned revision is fetched.
        settings.default_files = test_model_table();
        // Counts the calls, so that a test can tell one successful install from none or from a
        // repeated notice.
        settings.on_installed = [this] { ++installed_calls; };
        settings.download.hub_url = hub.url("");
        // Retries follow almost at once, while the stall limit is far longer than the test waits
        // for a cancelled transfer; a stall timeout thus cannot pass for a cancellation.
        settings.download.retry_pause = 1ms;
        settings.download.stall_timeout = 60s;
    }
    fs::path cache() const { return root.path() / "lumora" / "fastembed_cache"; }

    core::Result<DownloadStatus> download() { return download_fastembed(*folders, tasks, settings); }

    // The task events as (status, progress message or ""), in order.
    std::vector<std::pair<std::string, std::string>> task_story() const {
        // Reduces each event to the two values the tests compare. The pending event has no
        // progress, and its null becomes an empty message.
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& e : sink->named("task-status-update")) {
            const auto& p = e.payload["progress"];
            out.emplace_back(e.payload["status"].get<std::string>(), p.is_null() ? "" : p["message"].get<std::string>());
        }
        return out;
    }
    // The transfers (GET) of one file.
    std::size_t requests_of(const std::string& name) const {
        // Counts transfers from the pinned revision only: other methods are left out, and so are
        // requests for the same file under `main`.
        std::size_t n = 0;
        for (const auto& r : hub.requests()) n += r.method == "GET" && r.path == fastembed_hub_path(name) ? 1 : 0;
        return n;
    }
    // The GET requests for all files and both revisions, in the order the hub recorded them.
    std::vector<testing_support::RecordedRequest> transfers() const {
        std::vector<testing_support::RecordedRequest> out;
        for (const auto& r : hub.requests()) {
            if (r.method == "GET") out.push_back(r);
        }
        return out;
    }

    testing_support::TempDir root{"fastembed-download"};
    std::optional<lumora::Folders> folders;
    FileServerPeer hub;
    // Must stay above `tasks`, which is constructed from it; members are initialised in the order
    // they are declared.
    std::shared_ptr<testing_support::RecordingEventSink> sink = std::make_shared<testing_support::RecordingEventSink>();
    lumora::tasks::TaskManager tasks{sink};
    FastembedDownloadSettings settings;
    int installed_calls = 0;
};

TEST_F(FastembedDownload, InstallsTheFiveFilesAsATaskThenFindsThemInstalled) {
    auto answer = download();
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(core::json::record_to_json(*answer).dump(),
              R"j({"success":true,"message":"FastEmbed model installed successfully (~464 MB)","location":")j" +
                  cache().string() + R"j("})j");
    // The final files must equal the served bytes, and no `.part` file may remain beside them,
    // since a transfer is written there until it is verified.
    for (const auto& [name, bytes] : fastembed_files) {
        EXPECT_EQ(testing_support::read_file(cache() / name), bytes) << name;
        EXPECT_FALSE(fs::exists(cache() / (name + ".part"))) << name;
    }
    EXPECT_TRUE(embedding_model_installed(*folders));
    EXPECT_EQ(installed_calls, 1);
    using Story = std::vector<std::pair<std::string, std::string>>;
    // Each small file yields a single running event, and the completed event repeats the last
    // progress instead of clearing it.
    EXPECT_EQ(task_story(), (Story{{"pending", ""},
                                   {"running", "[1/5] config.json"},
                                   {"running", "[2/5] tokenizer_config.json"},
                                   {"running", "[3/5] special_tokens_map.json"},
                                   {"running", "[4/5] tokenizer.json"},
                                   {"running", "[5/5] onnx/model.onnx"},
                                   {"completed", "[5/5] onnx/model.onnx"}}));
    const auto first = sink->named("task-status-update").front().payload;
    EXPECT_EQ(first["task_type"], "downloadfile");
    EXPECT_EQ(first["display_name"], "Downloading FastEmbed model");
    EXPECT_EQ(first["cancellable"], true);
    EXPECT_EQ(sink->named("task-status-update").back().payload["progress"]["percentage"], 100.0);

    // Installed: no task, no request, whatever the manifest setting says.
    const auto requests = hub.request_count();
    // Snapshots of both counters: equal values after the second call show that it neither
    // contacted the hub nor started a task.
    const auto events = sink->events().size();
    // The check for an installed model comes first, so changing the setting has no effect on the
    // answer.
    settings.manifest.clear();
    auto again = download();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->message, "Model already installed");
    EXPECT_EQ(again->location, cache().string());
    EXPECT_EQ(hub.request_count(), requests);
    EXPECT_EQ(sink->events().size(), events);
}

TEST_F(FastembedDownload, WrongBytesAreNeverMovedIntoPlaceAndFailTheTask) {
    // The fault applies to every attempt, so the retry cannot rescue the file and the task has to
    // fail.
    hub.always(fastembed_hub_path("tokenizer.json"), FileFault::wrong_bytes());
    settings.download.attempts = 2;
    auto answer = download();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().message().starts_with("Installation failed: Failed to download tokenizer.json: "))
        << answer.error().message();
    EXPECT_FALSE(fs::exists(cache() / "tokenizer.json"));
    EXPECT_FALSE(fs::exists(cache() / "tokenizer.json.part"));
    EXPECT_FALSE(fs::exists(cache() / "onnx" / "model.onnx"));
    // Files are fetched one after another in list order, and the failure of the fourth ends the
    // run before the fifth is requested.
    EXPECT_EQ(requests_of("onnx/model.onnx"), 0u);
    EXPECT_TRUE(fs::exists(cache() / "config.json"));  // what was already verified stays
    EXPECT_FALSE(embedding_model_installed(*folders));
    const auto task = tasks.get_all_tasks().at(0);
    EXPECT_EQ(task.status, lumora::tasks::TaskStatus::Failed);
    // The task keeps the bare reason, and the caller's answer is the same text behind a fixed
    // prefix.
    EXPECT_EQ("Installation failed: " + task.error.value_or(""), answer.error().message());
}

TEST_F(FastembedDownload, ACutTransferIsResumedAndALaterRunFetchesOnlyWhatIsMissing) {
    // Within one run: the connection drops after 5,000 bytes and the retry asks for the rest.
    hub.fail_next(fastembed_hub_path("tokenizer.json"), {FileFault::cut_after(2'000)});
    // Across runs: the model file breaks on both attempts of the first run, the second adding nothing.
    hub.fail_next(fastembed_hub_path("onnx/model.onnx"), {FileFault::cut_after(50'000), FileFault::cut_after(0)});
    // Two attempts are enough for the tokenizer, which is cut once, but the model file uses up
    // both. Raising this number would let the first run succeed.
    settings.download.attempts = 2;
    auto first = download();
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().message().starts_with("Installation failed: Failed to download onnx/model.onnx"));
    const auto tokenizer_requests = transfers();
    std::vector<std::string> ranges;
    for (const auto& r : tokenizer_requests) {
        if (r.path == fastembed_hub_path("tokenizer.json")) ranges.push_back(r.header("Range"));
    }
    // An empty entry means that the first request had no Range header. The retry starts at 2000,
    // the number of bytes already on disk.
    EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=2000-"}));
    EXPECT_EQ(testing_support::read_file(cache() / "tokenizer.json"), fastembed_files[3].second);
    EXPECT_FALSE(fs::exists(cache() / "onnx" / "model.onnx"));
    // The failed run keeps its partial file: 50,000 bytes from the first attempt and none from the
    // second. The next run depends on it.
    EXPECT_EQ(fs::file_size(cache() / "onnx" / "model.onnx.part"), 50'000u);

    // Taken before the second run, so that its transfers can be told from those of the first.
    const auto before = transfers().size();
    auto second = download();
    ASSERT_TRUE(second) << second.error().message();
    const auto all = transfers();
    ASSERT_EQ(all.size(), before + 1);  // the four verified files are not fetched again
    EXPECT_EQ(all.back().path, fastembed_hub_path("onnx/model.onnx"));
    // The resume offset comes from the size of the partial file left by the earlier call, so it
    // survives from one task to the next.
    EXPECT_EQ(all.back().header("Range"), "bytes=50000-");
    EXPECT_EQ(testing_support::read_file(cache() / "onnx" / "model.onnx"), fastembed_files[4].second);
    EXPECT_TRUE(embedding_model_installed(*folders));
}

TEST_F(FastembedDownload, WithoutAManifestTheModelsTableIsFetchedFromMain) {
    // An empty manifest setting is a valid choice, not an error: the default table and its `main`
    // revision take over.
    settings.manifest.clear();
    auto answer = download();
    ASSERT_TRUE(answer) << answer.error().message();
    // The pinned paths are served as well, so success alone would not show which revision was
    // used.
    for (const auto& r : transfers()) EXPECT_TRUE(r.path.find("/resolve/main/") != std::string::npos) << r.path;
    EXPECT_EQ(transfers().size(), 5u);
    for (const auto& [name, bytes] : fastembed_files) EXPECT_EQ(testing_support::read_file(cache() / name), bytes) << name;
    EXPECT_TRUE(embedding_model_installed(*folders));
}

TEST_F(FastembedDownload, AManifestThatIsSetButUnreadableFailsBeforeAnyRequest) {
    // Builds a fresh valid document for each case and applies one change, so that only the named
    // defect can explain the refusal.
    auto with = [](auto change) {
        core::Json doc = fastembed_manifest_json();
        change(doc);
        return doc.dump();
    };
    // The indexes follow the file order, so the missing digest at 4 is that of `onnx/model.onnx`
    // and the entry removed at 3 is `tokenizer.json`. The set must be complete: a duplicate fails
    // even though the count is still five.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not JSON", "{"},
        {"a branch", with([](core::Json& d) { d["revision"] = "main"; })},
        {"a short commit id", with([](core::Json& d) { d["revision"] = std::string(fastembed_revision).substr(1); })},
        {"no digest", with([](core::Json& d) { d["files"][4].erase("sha256"); })},
        {"a short digest", with([](core::Json& d) { d["files"][0]["sha256"] = "abcd"; })},
        {"no size", with([](core::Json& d) { d["files"][2].erase("size"); })},
        {"a negative size", with([](core::Json& d) { d["files"][2]["size"] = -1; })},
        {"a file missing", with([](core::Json& d) { d["files"].erase(3); })},
        {"a file twice", with([](core::Json& d) { d["files"][1] = d["files"][0]; })},
        {"a path outside the cache", with([](core::Json& d) { d["files"][0]["name"] = "../config.json"; })},
        {"a repository path with a dot segment", with([](core::Json& d) { d["repository"] = "../x"; })},
    };
    for (const auto& [label, manifest] : cases) {
        settings.manifest = manifest;
        auto answer = download();
        ASSERT_FALSE(answer) << label;
        EXPECT_TRUE(answer.error().message().starts_with("Installation failed: invalid model manifest: "))
            << label << ": " << answer.error().message();
    }
    // Checked after the loop, so it covers all the cases together: the manifest is parsed before a
    // task is created, a folder made or a request sent.
    EXPECT_EQ(hub.request_count(), 0u);
    EXPECT_TRUE(tasks.get_all_tasks().empty());
    EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(FastembedDownload, FilesThatDoNotLoadAreNotAnInstalledModel) {
    // Complete and matching the manifest, but not a model the runner can open.
    const std::string not_a_model(4096, 'z');
    hub.serve(fastembed_hub_path("onnx/model.onnx"), not_a_model);
    core::Json doc = fastembed_manifest_json();
    // Size and digest are changed to fit the replacement, so it passes verification and only the
    // attempt to load it can fail.
    doc["files"][4]["size"] = not_a_model.size();
    doc["files"][4]["sha256"] = core::sha256_hex(not_a_model);
    settings.manifest = doc.dump();
    auto answer = download();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().message().starts_with("Installation failed: Failed to load the downloaded model"))
        << answer.error().message();
    EXPECT_FALSE(embedding_model_installed(*folders));
    // The file had passed its checks and still must not stay under its final name, or the next
    // call would find five files and take the model as installed.
    EXPECT_FALSE(fs::exists(cache() / "onnx" / "model.onnx"));
    EXPECT_EQ(tasks.get_all_tasks().at(0).status, lumora::tasks::TaskStatus::Failed);
    // The callback belongs to a model that loaded, not to a finished transfer.
    EXPECT_EQ(installed_calls, 0);
}

TEST_F(FastembedDownload, AManifestIsReadInDownloadOrderWithLowerCaseDigests) {
    core::Json doc = fastembed_manifest_json();
    // Puts `onnx/model.onnx` first in the document, so the entry whose digest is changed below is
    // the model file's.
    std::swap(doc["files"][0], doc["files"][4]);
    std::string digest = doc["files"][0]["sha256"];
    // The cast to unsigned char matters because `toupper` is undefined for negative values other
    // than EOF.
    for (auto& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    doc["files"][0]["sha256"] = digest;
    auto manifest = lumora::embeddings::parse_model_manifest(doc.dump());
    ASSERT_TRUE(manifest) << manifest.error().message();
    EXPECT_EQ(manifest->revision, fastembed_revision);
    ASSERT_EQ(manifest->files.size(), 5u);
    // Parsing restores the download order whatever the document's order was, and the upper-case
    // digest comes back equal to the lower-case text of `sha256_hex`.
    EXPECT_EQ(manifest->files[0].name, "config.json");
    EXPECT_EQ(manifest->files[4].name, "onnx/model.onnx");
    EXPECT_EQ(manifest->files[4].sha256, core::sha256_hex(fastembed_files[4].second));
}

TEST_F(FastembedDownload, CancellingTheTaskStopsTheTransfer) {
    // The hub sends 1000 bytes and then goes quiet, which keeps the transfer open until the task
    // is cancelled.
    hub.always(fastembed_hub_path("onnx/model.onnx"), FileFault::stall_after(1'000));
    // The download blocks its caller, so it runs on another thread while this one cancels it.
    auto running = std::async(std::launch::async, [&] { return download(); });
    // Waits up to 30 seconds (3000 times 10 ms) for the model file to be requested. Cancelling
    // earlier would stop one of the small files instead and leave the stall untested.
    for (int i = 0; i < 3000 && requests_of("onnx/model.onnx") == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(requests_of("onnx/model.onnx"), 1u);
    tasks.cancel_task(tasks.get_all_tasks().at(0).id);
    ASSERT_EQ(running.wait_for(30s), std::future_status::ready);  // well before the stall limit
    auto answer = running.get();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().message().starts_with("Installation failed: ")) << answer.error().message();
    EXPECT_EQ(tasks.get_all_tasks().at(0).status, lumora::tasks::TaskStatus::Cancelled);
    EXPECT_FALSE(fs::exists(cache() / "onnx" / "model.onnx"));
    // Still one request: a cancellation is final and does not count as a failed attempt to be
    // retried.
    EXPECT_EQ(requests_of("onnx/model.onnx"), 1u);
}

}  // namespace
