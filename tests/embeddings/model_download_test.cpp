#include "embeddings/model_download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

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
const std::string model_bytes = std::string(5000, 'm') + std::string(5000, 'n');

ModelManifest manifest() {
    return ModelManifest{"intfloat/multilingual-e5-small", "0123abcd",
                         {{"config.json", config_bytes.size(), core::sha256_hex(config_bytes)},
                          {"onnx/model.onnx", model_bytes.size(), core::sha256_hex(model_bytes)}}};
}

ModelDownloadOptions options(const HttpTestServer& server) {
    ModelDownloadOptions o;
    o.hub_url = server.url("").substr(0, server.url("").size());
    if (!o.hub_url.empty() && o.hub_url.back() == '/') o.hub_url.pop_back();
    o.stall_timeout = std::chrono::milliseconds(300);
    o.retry_pause = std::chrono::milliseconds(1);
    o.progress_every = 4000;
    return o;
}

// Serves `bytes`, answering "Range: bytes=N-" with a 206 of the rest. (Streamed, so the peer's own range
// handling leaves the answer alone.)
ScriptedResponse serve(const RecordedRequest& request, const std::string& bytes) {
    const auto range = request.header("Range");
    if (!range.starts_with("bytes=")) return ScriptedResponse::text(bytes);
    const std::size_t from = std::stoul(range.substr(6));
    auto partial = ScriptedResponse::stream({StreamChunk{bytes.substr(from)}});
    partial.status = 206;
    return std::move(partial).with_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                               std::to_string(bytes.size() - 1) + "/" +
                                                               std::to_string(bytes.size()));
}

struct DownloadTest : ::testing::Test {
    HttpTestServer server;
    testing_support::TempDir dir;
    fs::path cache = dir / "fastembed_cache";
    const std::string base = "/intfloat/multilingual-e5-small/resolve/0123abcd/";
    std::vector<ModelDownloadProgress> progress;

    core::Result<fs::path> run() {
        return download_model_files(manifest(), cache, options(server),
                                    [&](const ModelDownloadProgress& p) { progress.push_back(p); },
                                    core::CancellationToken());
    }
    void serve_config() {
        server.route("GET", base + "config.json", [](const RecordedRequest& r) { return serve(r, config_bytes); });
    }
};

TEST_F(DownloadTest, FetchesFromThePinnedRevisionVerifiesAndSkipsWhatIsInPlace) {
    serve_config();
    server.route("GET", base + "onnx/model.onnx", [](const RecordedRequest& r) { return serve(r, model_bytes); });
    auto first = run();
    ASSERT_TRUE(first) << first.error().chain();
    EXPECT_TRUE(file_matches(cache / "onnx/model.onnx", manifest().files[1]));
    EXPECT_FALSE(fs::exists(cache / "onnx/model.onnx.part"));
    EXPECT_EQ(progress.back().file_number, 2U);
    EXPECT_EQ(progress.back().done, model_bytes.size());
    EXPECT_EQ(server.requests()[0].header("User-Agent"), "Lumora-DownloadManager/0.1");

    const auto requests = server.request_count();
    ASSERT_TRUE(run());
    EXPECT_EQ(server.request_count(), requests);
}

TEST_F(DownloadTest, ACutTransferResumesWithARange) {
    serve_config();
    std::atomic<int> calls{0};
    server.route("GET", base + "onnx/model.onnx", [&](const RecordedRequest& r) {
        if (calls++ == 0) {
            // Chunked, and the connection closes before the closing chunk: a broken body.
            return ScriptedResponse::stream({StreamChunk{model_bytes.substr(0, 4000)}}).then_disconnect();
        }
        return serve(r, model_bytes);
    });
    auto result = run();
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_TRUE(file_matches(cache / "onnx/model.onnx", manifest().files[1]));
    EXPECT_EQ(server.last_request()->header("Range"), "bytes=4000-");
}

TEST_F(DownloadTest, AServerThatIgnoresTheRangeIsReadFromTheStart) {
    serve_config();
    fs::create_directories(cache / "onnx");
    std::ofstream(cache / "onnx/model.onnx.part") << "garbage!";
    // A streamed answer is never cut to the range: the whole file comes back with 200.
    server.route("GET", base + "onnx/model.onnx", ScriptedResponse::stream({StreamChunk{model_bytes}}));
    auto result = run();
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_TRUE(file_matches(cache / "onnx/model.onnx", manifest().files[1]));
}

TEST_F(DownloadTest, WrongBytesAndStallsAreRefused) {
    serve_config();
    std::string wrong = model_bytes;
    wrong[42] = 'x';
    server.route("GET", base + "onnx/model.onnx", ScriptedResponse::text(wrong));
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Failed to download onnx/model.onnx");
    EXPECT_NE(result.error().chain().find("checksum mismatch for onnx/model.onnx"), std::string::npos);
    EXPECT_FALSE(fs::exists(cache / "onnx/model.onnx"));
    EXPECT_FALSE(fs::exists(cache / "onnx/model.onnx.part"));

    server.route("GET", base + "onnx/model.onnx",
                 ScriptedResponse::stream({StreamChunk{"mm"}, StreamChunk{"mm", std::chrono::milliseconds(2000)}}));
    auto stalled = run();
    ASSERT_FALSE(stalled);
    EXPECT_NE(stalled.error().chain().find("Connection stalled"), std::string::npos) << stalled.error().chain();
    EXPECT_FALSE(fs::exists(cache / "onnx/model.onnx"));

    fs::remove_all(cache);
    server.route("GET", base + "config.json", ScriptedResponse::status_only(404));
    auto missing = run();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Failed to download config.json");
}

}  // namespace
