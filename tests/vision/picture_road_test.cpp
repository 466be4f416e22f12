/*
 * Follows a picture through the local-files source as a sync run would build it, from
 * process_local_file to the excerpt and its method tag. The fixture injects picture settings
 * through a callback, so a test picks the configured provider and the mode that was found. The
 * tests then separate three outcomes: a described picture, an unreadable one, and a file that is
 * no picture and goes to ordinary extraction.
 */
#include <gtest/gtest.h>

#include "core/concurrency/blocking_pool.h"
#include "pipeline/files_registration.h"
#include "sync/files_provider.h"
#include "vision_fixtures.h"

namespace {

using namespace lumora;
using testing_support::TempDir;

// The pool is a fixture member because the source is given only its address. The setup callback
// captures this as well, so a source must not outlive the fixture; the tests keep theirs inside
// the test body.
class PictureRoad : public ::testing::Test {
protected:
    TempDir dir;
    core::BlockingPool blocking{2};

    // The local-files source built the way a run builds it, with picture settings from `configure`.
    std::shared_ptr<sync::FilesProvider> source(config::ImageCaptioningProvider provider, vision::VisionMode found) {
        sync::FileProcessing processing;
        processing.extraction.blocking_pool = &blocking;
        // The found mode is captured by value, since the callback may run after source() has
        // returned. The provider is read from the configuration passed in, so the test checks that
        // the value set below really arrives here.
        processing.picture_setup = [this, found](const config::AppConfig& config) {
            sync::PictureSettings settings;
            settings.selected_mode = std::make_shared<const vision::VisionMode>(found);
            settings.provider = config.rag.image_captioning_provider;
            settings.model_name = config.advanced.api_endpoints.azure_model;
            settings.folders = Folders(Folders::Environment{.appdata = dir.path().string()});
            return settings;
        };
        config::AppConfig config;
        config.rag.image_captioning_provider = provider;
        return pipeline::build_local_files_source(config, nullptr, nullptr, processing);
    }
};

// The tag and the method in the text are checked separately because they can differ. With
// Mobilenet the found mode decides both, so Basic gives vision_basic; with the cloud or Phi-3
// provider the tag keeps the request although the text is Basic. Provider None ignores a found
// MobileNet.
TEST_F(PictureRoad, TagFollowsTheConfiguredProvider) {
    using P = config::ImageCaptioningProvider;
    using M = vision::VisionMode;
    struct Case {
        P provider;
        M found;
        std::string_view tag;
        std::string_view method;
    };
    const Case cases[] = {
        {P::None, M::MobileNet, "vision_basic", "Basic"},
        {P::Mobilenet, M::MobileNet, "vision_mobilenet", "MobileNet"},
        {P::Mobilenet, M::Basic, "vision_basic", "Basic"},
        // No cloud client: the basic text, but the tag says what was asked for.
        {P::Gpt4oVision, M::Basic, "vision_gpt4o", "Basic"},
        {P::Phi3Vision, M::Basic, "vision_phi3", "Basic"},
    };
    const auto path = vision_test::write_png(dir / "foto.png", 30, 20);
    for (const auto& c : cases) {
        auto item = source(c.provider, c.found)->process_local_file(path, dir.path().string());
        ASSERT_TRUE(item) << item.error().message();
        EXPECT_EQ(item->excerpt_method, c.tag);
        ASSERT_TRUE(item->text_excerpt);
        EXPECT_NE(item->text_excerpt->find(fmt::format("method=\"{}\"", c.method)), std::string::npos) << *item->text_excerpt;
    }
}

// A picture that cannot be read does not fail the file: the item is still returned, tagged
// vision_error, and its excerpt is absent, not an empty string.
TEST_F(PictureRoad, UnreadablePicturesGetNoExcerpt) {
    testing_support::write_file(dir / "roto.jpg", "not a picture");
    testing_support::write_file(dir / "dibujo.svg", "<svg/>");
    for (const char* name : {"roto.jpg", "dibujo.svg"}) {
        auto item = source(config::ImageCaptioningProvider::None, vision::VisionMode::Basic)
                        ->process_local_file(dir / name, dir.path().string());
        ASSERT_TRUE(item);
        EXPECT_EQ(item->excerpt_method, "vision_error");
        EXPECT_FALSE(item->text_excerpt);
    }
}

TEST_F(PictureRoad, OtherFilesStillGoThroughExtraction) {
    testing_support::write_file(dir / "nota.txt", "Hola mundo");
    auto item = source(config::ImageCaptioningProvider::None, vision::VisionMode::Basic)
                    ->process_local_file(dir / "nota.txt", dir.path().string());
    ASSERT_TRUE(item);
    // All picture tags in these tests begin with "vision", so the prefix is enough to show that
    // the text file took the other road.
    EXPECT_FALSE(item->excerpt_method.starts_with("vision"));
    ASSERT_TRUE(item->text_excerpt);
    EXPECT_NE(item->text_excerpt->find("Hola mundo"), std::string::npos);
}

}  // namespace
