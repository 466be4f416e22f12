// Installing the image-classification model on first run, against a loopback model hub.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "config/endpoints.h"
#include "log/folders.h"
#include "recording_event_sink.h"
#include "setup/mobilenet_install.h"
#include "setup/setup_error.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using lumora::setup::mobilenet_min_usable_bytes;
using testing_support::HttpTestServer;
using testing_support::ScriptedResponse;

constexpr const char* model_path = "/onnx-community/mobilenetv3_small_100.lamb_in1k/resolve/main/onnx/model.onnx";

class MobilenetInstall : public ::testing::Test {
protected:
    MobilenetInstall() {
        lumora::Folders::Environment env;
        env.appdata = root.path().string();
        folders.emplace(env);
        endpoints.mobilenet_model_url = hub.url(model_path);
    }

    std::filesystem::path models_dir() const { return root.path() / "lumora" / "models"; }
    std::filesystem::path model_file() const { return models_dir() / "mobilenet_v3_small.onnx"; }

    // Every entry of the models folder, to prove no temporary file was left behind.
    std::vector<std::string> models_dir_entries() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(models_dir(), ec))
            names.push_back(entry.path().filename().string());
        return names;
    }

    std::vector<unsigned> progress_sent() const {
        std::vector<unsigned> steps;
        for (const auto& [name, payload] : events.events()) {
            EXPECT_EQ(name, "model-install-progress");
            EXPECT_EQ(payload["model"], "mobilenet");
            EXPECT_FALSE(payload.contains("message"));
            steps.push_back(payload["progress"].get<unsigned>());
        }
        return steps;
    }

    // A busy machine can pause a healthy transfer for seconds, so only the stalled-server case gets a short guard.
    core::Result<core::Json> install(std::chrono::milliseconds idle_timeout = 60s) {
        lumora::setup::MobilenetInstallOptions options;
        options.idle_timeout = idle_timeout;
        return lumora::setup::install_mobilenet_model(*folders, events, endpoints, core::CancellationToken::never(),
                                                      options);
    }

    testing_support::TempDir root{"mobilenet"};
    HttpTestServer hub;
    std::optional<lumora::Folders> folders;
    lumora::config::Endpoints endpoints;
    setup_testing::RecordingEventSink events;
};

TEST_F(MobilenetInstall, DownloadsTheModelIntoTheModelsFolder) {
    const std::string model(mobilenet_min_usable_bytes + 1234, '\x07');
    hub.route("GET", model_path, ScriptedResponse::text(model).with_header("Content-Type", "application/octet-stream"));

    auto answer = install();
    ASSERT_TRUE(answer.has_value()) << answer.error().chain();
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(testing_support::read_file(model_file()), model);
    EXPECT_EQ(models_dir_entries(), std::vector<std::string>{"mobilenet_v3_small.onnx"});
    EXPECT_EQ(progress_sent(), (std::vector<unsigned>{50, 100}));
    EXPECT_TRUE(lumora::setup::mobilenet_model_usable(*folders));
}

TEST_F(MobilenetInstall, UsableModelIsKeptWithoutAnyRequest) {
    const std::string present(mobilenet_min_usable_bytes, 'm');  // exactly the usable size
    ASSERT_TRUE(testing_support::write_file(model_file(), present));

    auto answer = install();
    ASSERT_TRUE(answer.has_value()) << answer.error().chain();
    EXPECT_EQ(hub.request_count(), 0u);
    EXPECT_EQ(testing_support::read_file(model_file()), present);
    EXPECT_EQ(progress_sent(), (std::vector<unsigned>{50, 100}));
}

TEST_F(MobilenetInstall, FailuresAnswerTheReasonAndLeaveNoFile) {
    struct Case {
        const char* name;
        ScriptedResponse response;
        const char* answer;  // the whole text, or a prefix when it ends with "…"
    };
    const Case cases[] = {
        {"not found", ScriptedResponse::text("no such repo", 404),
         "Failed to install mobilenet model: Failed to download model: HTTP 404 Not Found - Not Found"},
        {"server error", ScriptedResponse::text("", 503),
         "Failed to install mobilenet model: Failed to download model: HTTP 503 Service Unavailable - Service "
         "Unavailable"},
        {"short body", ScriptedResponse::text(std::string(5 * 1024 * 1024, 'x')),
         "Failed to install mobilenet model: Download incomplete: received 5.00MB, expected ~10MB"},
        {"body cut off",
         ScriptedResponse::stream({{std::string(1024 * 1024, 'x')}}).with_content_length().then_disconnect(),
         "Failed to install mobilenet model: Failed to read chunk from stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hub.route("GET", model_path, c.response);
        setup_testing::RecordingEventSink fresh;
        auto answer = lumora::setup::install_mobilenet_model(*folders, fresh, endpoints);
        ASSERT_FALSE(answer.has_value());
        EXPECT_TRUE(answer.error().is(lumora::setup::SetupError::MobilenetInstallFailed));
        EXPECT_EQ(answer.error().message(), c.answer);
        ASSERT_EQ(fresh.events().size(), 1u);
        EXPECT_EQ(fresh.events()[0].second["progress"], 50);
        EXPECT_TRUE(models_dir_entries().empty());
    }
}

TEST_F(MobilenetInstall, TooSmallFileIsReplacedByAFreshDownload) {
    ASSERT_TRUE(testing_support::write_file(model_file(), std::string(mobilenet_min_usable_bytes - 1, 'o')));
    const std::string model(mobilenet_min_usable_bytes + 10, 'n');
    hub.route("GET", model_path, ScriptedResponse::text(model));

    ASSERT_TRUE(install().has_value());
    EXPECT_EQ(hub.request_count(), 1u);
    EXPECT_EQ(testing_support::read_file(model_file()), model);
}

TEST_F(MobilenetInstall, UnreachableHubAndRefusedAddressAreNetworkErrors) {
    struct Case {
        const char* name;
        std::string url;
    };
    const Case cases[] = {
        {"nothing listens", "http://127.0.0.1:1/model.onnx"},
        {"plain http off the machine", "http://models.example/model.onnx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        endpoints.mobilenet_model_url = c.url;
        auto answer = install();
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().message().rfind("Failed to install mobilenet model: Network error downloading model: ", 0),
                  0u)
            << answer.error().message();
        // The log line (the chain) gives each reason once, though each message quotes the one below it.
        const std::string chain = answer.error().chain();
        for (const core::Error* cause = answer.error().cause(); cause != nullptr; cause = cause->cause())
            EXPECT_EQ(chain.find(cause->message()), chain.rfind(cause->message())) << chain;
    }
    EXPECT_TRUE(models_dir_entries().empty());
}

TEST_F(MobilenetInstall, StalledServerFailsOnTheIdleTimeOut) {
    hub.route("GET", model_path,
              ScriptedResponse::stream({{std::string(1024, 'x')}, {std::string(1024, 'y'), 30s}}).with_content_length());
    auto answer = install(2s);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message(), "Failed to install mobilenet model: Failed to read chunk from stream");
    EXPECT_TRUE(models_dir_entries().empty());
}

}  // namespace
