// The media tools as the agent loop calls them: a scripted model asks for an image and a video, the hub routes the
// calls to the real services (talking to a loopback deployment), and the run hands the files to the chat while the
// model sees no paths.
#include "media_fixture.h"

#include "../chat/run_fixture.h"
#include "tools/internal_servers.h"

namespace media_test {
namespace {

using testing_support::ScriptedResponse;

using MediaAgentTest = MediaFixture;

TEST_F(MediaAgentTest, GeneratedFilesReachTheAnswerAndNotTheModel) {
    peer.route("POST", "/openai/v1/images/generations", ScriptedResponse::json(images_answer({b64(tiny_png())})));
    peer.route("POST", "/openai/v1/videos", ScriptedResponse::json(R"({"id":"v9","status":"queued"})"));
    peer.route("GET", "/openai/v1/videos/v9", ScriptedResponse::json(R"({"id":"v9","status":"completed"})"));
    peer.route("GET", "/openai/v1/videos/v9/content", ScriptedResponse::text("MP4"));

    lumora::tools::InternalServerHandles handles;
    handles.imagegen = std::make_shared<lumora::media::ImageService>(image_options());
    lumora::media::VideoServiceOptions video;
    video.endpoint = endpoint();
    video.api_key = "k";
    video.output_dir = product.path();
    video.poll_interval = std::chrono::milliseconds(1);
    handles.videogen = std::make_shared<lumora::media::VideoService>(video);
    auto servers = lumora::tools::build_internal_servers(
        std::move(handles), std::make_shared<lumora::tools::FeatureSwitches>(lumora::tools::EnabledFeatures{}));

    run::ScriptedModel model(false);
    model.push_tool_call("call-1", "generate_image", R"({"prompt":"un faro","output_format":"png"})");
    model.push_tool_call("call-2", "generate_video", R"({"prompt":"un faro de noche","n_seconds":9})");
    model.push_text("Hecho.");
    auto channel = lumora::chat::chat_stream_channel();
    auto config = lumora::chat::chat_config_with_stream_tx({}, std::move(channel.sender));
    auto response = lumora::chat::send_message(
        std::move(config), {lumora::chat::ChatMessage{"Hazme un faro", {}, std::nullopt, lumora::chat::Role::User}},
        "model-x", model.client(), servers, run::test_environment());
    ASSERT_TRUE(response) << response.error().message();

    ASSERT_EQ(response->generated_images.size(), 1u);
    EXPECT_EQ(std::filesystem::path(response->generated_images[0]).parent_path(), product.path() / "generated_images");
    EXPECT_EQ(testing_support::read_file(response->generated_images[0]), tiny_png());
    ASSERT_EQ(response->generated_videos.size(), 1u);
    EXPECT_EQ(testing_support::read_file(response->generated_videos[0]), "MP4");

    const auto bodies = model.request_bodies();
    ASSERT_EQ(bodies.size(), 3u);
    const std::string seen = bodies[2].dump();
    EXPECT_EQ(seen.find(product.path().string()), std::string::npos);
    EXPECT_NE(seen.find("video_generation"), std::string::npos);
    // The video tool settled the duration before the job was created.
    for (const auto& r : peer.requests())
        if (r.method == "POST" && r.path == "/openai/v1/videos") EXPECT_NE(r.body.find(R"("seconds":"8")"), std::string::npos);
}

}  // namespace
}  // namespace media_test
