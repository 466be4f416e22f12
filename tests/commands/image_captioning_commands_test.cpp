// The image-description commands through the command table: the provider choice as stored, and the local model
// file checked and fetched from a loopback model hub named by the test endpoints file.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "commands_fixture.h"
#include "config/endpoints.h"
#include "setup/mobilenet_install.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace commands_test {
namespace {

using lumora::config::ImageCaptioningProvider;
using testing_support::ScriptedResponse;

// Runs the image-description commands against a model hub on loopback and checks the stored
// provider choice and the model file on disk. The fixture writes an endpoints file that points the
// model address at its own test server; a test then scripts the server's answer, runs a command
// and looks at the file in the models folder. This path serves both the address that is fetched
// and the route that answers, so the two cannot drift apart.
constexpr const char* kModelPath = "/onnx-community/mobilenetv3_small_100.lamb_in1k/resolve/main/onnx/model.onnx";

class ImageCaptioningCommands : public CommandsFixture {
protected:
    ImageCaptioningCommands() {
        // The process's service addresses are read once, on first use: the hub is named before any command runs.
        const auto file = scratch.path() / "endpoints.json";
        // The stream is a temporary, so the file is flushed and closed when this statement ends,
        // before the next one reads it back.
        std::ofstream(file) << R"({"mobilenet_model_url":")" << hub.url(kModelPath) << R"("})";
        lumora::config::Endpoints::use_for_process(lumora::config::Endpoints::from_file(file).value());
    }

    std::filesystem::path model_file() {
        auto dir = folders.get_models_dir();
        EXPECT_TRUE(dir);
        return *dir / lumora::setup::mobilenet_model_file_name;
    }
    // Opening the stream truncates the file, so a second call sets a new size instead of adding to
    // the old one. The content is only a repeated letter because the existence check goes by size.
    void write_model(std::uint64_t bytes) { std::ofstream(model_file(), std::ios::binary) << std::string(bytes, 'm'); }

    testing_support::TempDir scratch{"captioning"};
    testing_support::HttpTestServer hub;
};

TEST_F(ImageCaptioningCommands, ProviderNamesAreMatchedExactlyAndStored) {
    // Two names lead to one provider: "azurevision" is stored as Gpt4oVision, just as
    // "gpt4ovision" is.
    const std::pair<const char*, ImageCaptioningProvider> accepted[] = {
        {"mobilenet", ImageCaptioningProvider::Mobilenet},
        {"gpt4ovision", ImageCaptioningProvider::Gpt4oVision},
        {"azurevision", ImageCaptioningProvider::Gpt4oVision},
        {"phi3vision", ImageCaptioningProvider::Phi3Vision},
        {"none", ImageCaptioningProvider::None},
    };
    for (const auto& [name, provider] : accepted) {
        EXPECT_TRUE(value("update_image_captioning_provider", {{"provider", name}}).is_null()) << name;
        EXPECT_EQ(stored_config().rag.image_captioning_provider, provider) << name;
        // A command that saved the file but left the settings in memory as they were would pass
        // the check above and fail here.
        EXPECT_EQ(config.rag.image_captioning_provider, provider) << name;
    }
    // A known choice is set first, so the check after the loop can tell that no refused name
    // changed it.
    value("update_image_captioning_provider", {{"provider", "phi3vision"}});
    for (const char* refused : {"Mobilenet", " none", "", "gpt-4o"}) {
        EXPECT_EQ(error("update_image_captioning_provider", {{"provider", refused}}),
                  std::string("Invalid image captioning provider: ") + refused);
    }
    EXPECT_EQ(stored_config().rag.image_captioning_provider, ImageCaptioningProvider::Phi3Vision);
}

TEST_F(ImageCaptioningCommands, TheModelFileCountsOnlyWhenLargeEnough) {
    EXPECT_EQ(value("check_mobilenet_model_exists"), false);
    // One byte under the limit is refused and the limit itself accepted, so the rule is "at
    // least".
    write_model(lumora::setup::mobilenet_min_usable_bytes - 1);
    EXPECT_EQ(value("check_mobilenet_model_exists"), false);
    write_model(lumora::setup::mobilenet_min_usable_bytes);
    EXPECT_EQ(value("check_mobilenet_model_exists"), true);
    // A usable file is not fetched again.
    EXPECT_TRUE(value("ensure_mobilenet_model").is_null());
    // No route was scripted either: the command returned on the size of the file alone.
    EXPECT_EQ(hub.request_count(), 0u);
}

TEST_F(ImageCaptioningCommands, DownloadsTheModelOrAnswersWhyNot) {
    hub.route("GET", kModelPath, ScriptedResponse::text("nada", 404));
    EXPECT_EQ(error("ensure_mobilenet_model"),
              "Failed to download MobileNetV3: Failed to download model: HTTP 404 Not Found - Not Found");
    EXPECT_EQ(value("check_mobilenet_model_exists"), false);

    // A partial file in place is replaced only by a complete download.
    write_model(1024);
    // 5 * 1024 * 1024 bytes show up as "5.00MB", so the message counts in units of 1,048,576. The
    // answer carries no error status and is refused for its size.
    hub.route("GET", kModelPath, ScriptedResponse::text(std::string(5 * 1024 * 1024, 'x')));
    EXPECT_EQ(error("ensure_mobilenet_model"),
              "Failed to download MobileNetV3: Download incomplete: received 5.00MB, expected ~10MB");
    EXPECT_EQ(std::filesystem::file_size(model_file()), 1024u);

    // Ten bytes over the threshold are enough: the constant decides, not the "~10MB" of the
    // message.
    hub.route("GET", kModelPath, ScriptedResponse::text(std::string(lumora::setup::mobilenet_min_usable_bytes + 10, 'o')));
    EXPECT_TRUE(value("ensure_mobilenet_model").is_null());
    EXPECT_EQ(value("check_mobilenet_model_exists"), true);
}

}  // namespace
}  // namespace commands_test
