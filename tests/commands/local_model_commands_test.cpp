// The local models' commands through the command table: names, argument keys and answers as the page sees them.
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "commands_fixture.h"
#include "config/endpoints.h"
#include "core/codec/sha256.h"
#include "local_models/fastembed_download.h"
#include "support/file_server_peer.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"
#include "tasks/task_manager.h"

namespace commands_test {
namespace {

// Used twice: the fixture puts it into the endpoint address, and tests serve a file under it. Both
// sides have to agree, because a request for a path the hub does not serve is answered with 404.
constexpr const char* kMobilenetPath = "/onnx-community/mobilenetv3_small_100.lamb_in1k/resolve/main/onnx/model.onnx";

// Shared setup: every test gets its own folder, hub and sink. The base fixture and the members
// below are built before the constructor body runs, so the body can already use `scratch` and
// `hub`. No task manager or event sink is attached here; a test that needs one sets
// `context.tasks` or `context.events` itself.
class LocalModelCommands : public CommandsFixture {
protected:
    LocalModelCommands() {
        const auto file = scratch.path() / "endpoints.json";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the next one reads it back.
        std::ofstream(file) << R"({"mobilenet_model_url":")" << hub.url(kMobilenetPath) << R"("})";
        // This setting is process-wide, not tied to the fixture object. Tests that need other
        // endpoints call it again in their body and so replace this one.
        lumora::config::Endpoints::use_for_process(lumora::config::Endpoints::from_file(file).value());
    }
    // The first-run screen's progress events: (model, progress, message or "-" when the key is absent).
    std::vector<std::tuple<std::string, int, std::string>> install_progress() const {
        std::vector<std::tuple<std::string, int, std::string>> seen;
        for (const auto& e : sink.named("model-install-progress")) {
            // `at` makes an event without a model or progress fail the test loudly; only the
            // message may be missing. The "-" keeps an absent message distinct from an empty one.
            seen.emplace_back(e.payload.at("model").get<std::string>(), e.payload.at("progress").get<int>(),
                              e.payload.contains("message") ? e.payload.at("message").get<std::string>() : "-");
        }
        return seen;
    }
    // Counts GET requests the hub received, not files delivered: a GET answered with 404 counts
    // too, while other methods are ignored.
    std::size_t transfers() const {
        std::size_t count = 0;
        for (const auto& r : hub.requests()) count += r.method == "GET" ? 1 : 0;
        return count;
    }

    testing_support::TempDir scratch{"local-model-commands"};
    testing_support::FileServerPeer hub;
    // Receives nothing until a test sets `context.events = &sink`; before that the install
    // commands find no window.
    testing_support::RecordingEventSink sink;
};

using Progress = std::vector<std::tuple<std::string, int, std::string>>;

TEST_F(LocalModelCommands, CatalogueDeletionAndTheBuiltInPdfLibrary) {
    const core::Json rows = value("get_available_models");
    // An assertion that ends the test, since the fixed indexes below need all four rows. The tests
    // rely on row order: 0 is the image model, 2 the embedding model, and 3 is reported installed
    // with nothing downloaded.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0]["variant"], "mobilenetv3_small");
    EXPECT_EQ(rows[3]["installed"], true);
    // Comparing the dumped text also pins the key order and requires `location` to be present as
    // null.
    EXPECT_EQ(value("download_pdfium").dump(), R"({"success":true,"message":"Model already installed","location":null})");
    EXPECT_EQ(error("delete_model", {{"modelVariant", "mobilenetv3_small"}}), "Model file not found");
    EXPECT_EQ(error("delete_model", {{"modelVariant", "bogus"}}), "Unknown model variant: bogus");
    // With nothing installed the two models differ: deleting the absent image file is an error,
    // but deleting the embedding cache still succeeds.
    EXPECT_EQ(value("delete_model", {{"modelVariant", "multilingual_e5_small"}})["message"],
              "Model cache deleted successfully");
}

TEST_F(LocalModelCommands, HardwareCommands) {
    const core::Json caps = value("get_hardware_capabilities");
    std::vector<std::string> keys;
    // Collected in iteration order, so the comparison below fails on a reordered key as well as on
    // a missing one.
    for (const auto& [key, _] : caps.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"total_ram_gb", "available_ram_gb", "cpu_cores", "gpu_available", "gpu_name",
                                              "gpu_vram_mb", "platform"}));
    EXPECT_EQ(caps["platform"], "linux");
    const core::Json check = value("check_feature_capability", {{"featureName", "mobilenet"}});
    // Whether the feature can run depends on the machine, so the two fields are checked against
    // each other instead of a fixed value.
    EXPECT_EQ(check["can_run"], check["requirements_met"]);
    // Feature names are case-sensitive: "mobilenet" was accepted just above.
    EXPECT_EQ(error("check_feature_capability", {{"featureName", "MobileNet"}}), "Unknown feature: MobileNet");
    EXPECT_EQ(value("get_all_feature_requirements").dump(), R"(["mobilenet","phi3_vision","fastembed"])");
}

TEST_F(LocalModelCommands, TheImageModelDownloadsAsATask) {
    EXPECT_EQ(error("download_mobilenet"), lumora::commands::state_not_managed("task_manager", "download_mobilenet"));
    lumora::tasks::TaskManager tasks;
    // The context holds only a pointer, so `tasks` has to stay alive for as long as commands run
    // through it.
    context.tasks = &tasks;
    hub.serve(kMobilenetPath, std::string(10'000'000, 'm'));
    const core::Json answer = value("download_mobilenet");
    // The size is in units of 1,048,576 bytes: 10,000,000 / 1,048,576 = 9.537, shown as 9.54.
    EXPECT_EQ(answer["message"], "Model downloaded successfully (9.54 MB)");
    ASSERT_EQ(tasks.get_all_tasks().size(), 1u);
    EXPECT_EQ(tasks.get_all_tasks()[0].status, lumora::tasks::TaskStatus::Completed);
    EXPECT_EQ(value("download_mobilenet")["message"], "Model already installed");
    EXPECT_EQ(value("get_available_models")[0]["installed"], true);
}

TEST_F(LocalModelCommands, TheFirstRunImageModelInstallDownloadsTheFileAndReportsOnlyWhatHappened) {
    // `std::pair` deduces `const char*` for both literals despite their different lengths, so the
    // two pairs share one type and can form the list.
    for (const auto& [name, model] : {std::pair{"install_mobilenet_model", "mobilenet"},
                                      std::pair{"install_embeddings_model", "embeddings"}}) {
        EXPECT_EQ(table.find(name)->mode, lumora::commands::RunMode::TaskWithoutArguments) << name;
        EXPECT_EQ(error(name), fmt::format("Failed to install {} model: no window to report the progress to", model));
    }
    EXPECT_EQ(transfers(), 0u) << "nothing starts without a window to report to";
    context.events = &sink;
    const auto model_file = folders.get_models_dir().value() / "mobilenet_v3_small.onnx";

    // The hub has no such file: an error, only the first event, nothing left in the models folder.
    const std::string failure = error("install_mobilenet_model");
    // Only the start is compared, so text following the status code may vary.
    EXPECT_TRUE(failure.starts_with("Failed to install mobilenet model: Failed to download model: HTTP 404"))
        << failure;
    // The 50 event goes out before the download is tried; 100 follows only on success.
    EXPECT_EQ(install_progress(), (Progress{{"mobilenet", 50, "-"}}));
    // Checking the whole folder also catches a partial file under another name. The folder must
    // exist by now, as `is_empty` throws for a missing path.
    EXPECT_TRUE(std::filesystem::is_empty(model_file.parent_path()));

    hub.serve(kMobilenetPath, std::string(10'000'000, 'm'));
    EXPECT_TRUE(value("install_mobilenet_model").is_null());
    // One GET from the failed attempt plus one from this successful one.
    EXPECT_EQ(transfers(), 2u);
    EXPECT_EQ(std::filesystem::file_size(model_file), 10'000'000u);
    // Installed already: nothing is fetched, the screen still gets both events.
    EXPECT_TRUE(value("install_mobilenet_model").is_null());
    EXPECT_EQ(transfers(), 2u);
    // The sink is never cleared, so this lists all three runs: the failure gave 50 alone, the
    // download 50 and 100, the repeat 50 and 100.
    EXPECT_EQ(install_progress(), (Progress{{"mobilenet", 50, "-"},
                                            {"mobilenet", 50, "-"},
                                            {"mobilenet", 100, "-"},
                                            {"mobilenet", 50, "-"},
                                            {"mobilenet", 100, "-"}}));
}

TEST_F(LocalModelCommands, AFirstRunEmbeddingInstallThatCannotDownloadAnswersWhy) {
    lumora::config::Endpoints endpoints;
    // Only the hub address is set, so the fixture's endpoints are dropped and no manifest is
    // supplied here. Requests still reach the loopback hub, which serves nothing.
    endpoints.model_hub_url = hub.url("");
    lumora::config::Endpoints::use_for_process(endpoints);
    context.events = &sink;
    // The refusal for the missing task manager comes after the first progress event, which is why
    // two 10 events are expected below although only the second attempt reaches the hub.
    EXPECT_EQ(error("install_embeddings_model"),
              "Failed to install embeddings model: " +
                  lumora::commands::state_not_managed("task_manager", "install_embeddings_model"));
    lumora::tasks::TaskManager tasks;
    context.tasks = &tasks;
    const std::string failure = error("install_embeddings_model");
    // Two prefixes are stacked: the install command's own, then the "Installation failed" text
    // that `download_fastembed` also answers with.
    EXPECT_TRUE(failure.starts_with(
        "Failed to install embeddings model: Installation failed: Failed to download config.json: HTTP error: 404"))
        << failure;
    EXPECT_EQ(install_progress(), (Progress{{"embeddings", 10, "Descargando modelo de embeddings..."},
                                            {"embeddings", 10, "Descargando modelo de embeddings..."}}));
    EXPECT_EQ(value("get_available_models")[2]["installed"], false);
}

TEST_F(LocalModelCommands, WithoutAManifestTheModelsOwnFilesAreAskedFromMain) {
    lumora::config::Endpoints endpoints;
    endpoints.model_hub_url = hub.url("");
    lumora::config::Endpoints::use_for_process(endpoints);
    lumora::tasks::TaskManager tasks;
    context.tasks = &tasks;
    // This hub has none of them: the task fails with the first file's cause.
    const std::string failure = error("download_fastembed");
    EXPECT_TRUE(failure.starts_with("Installation failed: Failed to download config.json: HTTP error: 404"))
        << failure;
    // Guards the index on the next line: with no request recorded, `requests()[0]` would read past
    // the end.
    ASSERT_GE(hub.request_count(), 1u);
    EXPECT_EQ(hub.requests()[0].path, "/intfloat/multilingual-e5-small/resolve/main/config.json");
    ASSERT_EQ(tasks.get_all_tasks().size(), 1u);
    // A failed task stays in the list with its status instead of being removed.
    EXPECT_EQ(tasks.get_all_tasks()[0].status, lumora::tasks::TaskStatus::Failed);
}

TEST_F(LocalModelCommands, IndexingWithoutTheModelIsNotRefusedForTheModel) {
    // No pipeline here: what refuses is its absence, not the missing model (the runs index by keyword).
    EXPECT_EQ(error("pipeline_start", {{"integration", "files"}}), "Pipeline not initialized");
    EXPECT_EQ(error("index_files", {{"filePaths", core::Json::array({"/tmp/a.txt"})}}), "Pipeline not initialized");
}

// The endpoints name a manifest of the generated test model's files, served by the loopback hub.
class FastembedCommand : public LocalModelCommands {
protected:
    FastembedCommand() {
        // Parentheses matter: `std::string{40, 'a'}` would be a two-character string, not forty
        // letters.
        const std::string revision(40, 'a');
        core::Json files = core::Json::array();
        for (const char* name : {"config.json", "tokenizer_config.json", "special_tokens_map.json", "tokenizer.json",
                                 "onnx/model.onnx"}) {
            // The test data is found from the running binary, not the working directory: a binary
            // at /build/tests/run reads /build/test-data/embedding-model/config.json.
            const std::string bytes = testing_support::read_file(
                std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "test-data" /
                "embedding-model" / name);
            hub.serve("/intfloat/multilingual-e5-small/resolve/" + revision + "/" + name, bytes);
            // Size and hash are taken from the same bytes the hub serves, so manifest and download
            // cannot disagree.
            files.push_back({{"name", name}, {"size", bytes.size()}, {"sha256", core::sha256_hex(bytes)}});
        }
        const core::Json manifest = {
            {"repository", "intfloat/multilingual-e5-small"}, {"revision", revision}, {"files", files}};
        // The manifest is dumped first and stored as a string, so the endpoints file carries JSON
        // text inside a JSON value.
        const core::Json endpoints = {{"model_hub_url", hub.url("")}, {"fastembed_manifest", manifest.dump()}};
        // Overwrites the file the base constructor wrote, and closes it before it is loaded below.
        std::ofstream(scratch.path() / "endpoints.json") << endpoints.dump();
        lumora::config::Endpoints::use_for_process(
            lumora::config::Endpoints::from_file(scratch.path() / "endpoints.json").value());
    }
};

TEST_F(FastembedCommand, TheEmbeddingModelInstallsAsATask) {
    EXPECT_EQ(error("download_fastembed"), lumora::commands::state_not_managed("task_manager", "download_fastembed"));
    lumora::tasks::TaskManager tasks;
    context.tasks = &tasks;
    const core::Json answer = value("download_fastembed");
    EXPECT_EQ(answer["success"], true);
    EXPECT_EQ(answer["message"], "FastEmbed model installed successfully (~464 MB)");
    ASSERT_EQ(tasks.get_all_tasks().size(), 1u);
    EXPECT_EQ(tasks.get_all_tasks()[0].status, lumora::tasks::TaskStatus::Completed);
    std::size_t transfers = 0;
    for (const auto& r : hub.requests()) transfers += r.method == "GET" ? 1 : 0;
    // One GET for each of the five files in the manifest; the manifest itself comes from the
    // endpoints and costs no request.
    EXPECT_EQ(transfers, 5u);
    EXPECT_EQ(value("download_fastembed")["message"], "Model already installed");
    EXPECT_EQ(value("get_available_models")[2]["installed"], true);
}

TEST_F(FastembedCommand, TheFirstRunEmbeddingInstallDownloadsAndLoadsTheModel) {
    lumora::tasks::TaskManager tasks;
    context.tasks = &tasks;
    context.events = &sink;
    EXPECT_TRUE(value("install_embeddings_model").is_null());
    EXPECT_EQ(transfers(), 5u);
    EXPECT_EQ(value("get_available_models")[2]["installed"], true);
    // Installed already: loaded again without a download.
    EXPECT_TRUE(value("install_embeddings_model").is_null());
    // The count is cumulative, so staying at 5 shows that the second install fetched nothing.
    EXPECT_EQ(transfers(), 5u);
    const Progress once = {{"embeddings", 10, "Descargando modelo de embeddings..."},
                           {"embeddings", 100, "Modelo de embeddings instalado exitosamente"}};
    Progress twice = once;
    // Copies from `once`, because inserting a vector's own range into itself is not allowed.
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(install_progress(), twice);
}

}  // namespace
}  // namespace commands_test
