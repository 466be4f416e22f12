/*
 * Tests three parts of the vision code: turning text into token ids and back, picking the vision
 * mode from the size of a model file, and choosing a client from the configuration. The tokenizer
 * tests read a generated tokenizer file, the mode test works in a temporary folder, and the client
 * test only builds configurations in memory. No state passes from one test to another.
 */
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "vision/bpe_tokenizer.h"
#include "vision/vision_mode.h"
#include "vision_fixtures.h"

namespace {

using namespace lumora;
using namespace lumora::vision;
using testing_support::TempDir;
namespace fs = std::filesystem;

// Returns null when parsing fails, after recording a failure that does not stop the test, so
// callers assert on the pointer before using it.
std::unique_ptr<BpeTokenizer> test_tokenizer(std::string_view file = "tokenizer.json") {
    auto parsed = BpeTokenizer::parse(testing_support::read_file(vision_test::generated_models() / file));
    EXPECT_TRUE(parsed) << parsed.error().message();
    return parsed ? std::move(*parsed) : nullptr;
}

TEST(BpeTokenizer, EncodesTheChatTemplate) {
    auto tokenizer = test_tokenizer();
    ASSERT_TRUE(tokenizer);
    auto ids = tokenizer->encode("<|user|>\n<|image_1|>\nHola mundo<|end|>\n<|assistant|>\n");
    ASSERT_TRUE(ids);
    // Guards the fixed indexes below, from the front and from the end.
    ASSERT_GE(ids->size(), 6u);
    EXPECT_EQ((*ids)[0], 1);      // <s> from the template
    EXPECT_EQ((*ids)[1], 32010);  // <|user|>
    // After a special token the text starts again with "▁"; "\n" has no piece of its own: byte fallback.
    EXPECT_EQ(ids->back(), 3 + 0x0A);
    // The tail is <|assistant|>, the "▁" that restarts the text and the newline byte, 3 + 10 = 13,
    // so the special token sits third from the end.
    EXPECT_EQ((*ids)[ids->size() - 3], 32001);
    // "▁Hola" and "▁mundo" come out merged, as single ids.
    auto hola = tokenizer->encode("Hola mundo");
    ASSERT_TRUE(hola);
    // The start id 1 plus one id for each word.
    EXPECT_EQ(hola->size(), 3u);
    // The start id at index 0 is left out; the "▁" of the first word must not come back as a
    // leading space.
    auto back = tokenizer->decode({static_cast<std::uint32_t>((*hola)[1]), static_cast<std::uint32_t>((*hola)[2])});
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, "Hola mundo");
}

TEST(BpeTokenizer, DecodeKeepsSpecialTokensAndJoinsBytes) {
    auto tokenizer = test_tokenizer();
    ASSERT_TRUE(tokenizer);
    // "ñ" as two byte tokens, a special token, an unknown id, then a run with an invalid byte: every byte of an
    // invalid run becomes U+FFFD.
    auto text = tokenizer->decode({3 + 0xC3, 3 + 0xB1, 32000, 31999, 3 + 0xC3, 3 + 0xFF});
    ASSERT_TRUE(text);
    // The special token ends the first byte run, so C3 B1 decodes on its own to "ñ". Id 31999 adds
    // no text, and C3 FF gives two replacement characters, one per byte.
    EXPECT_EQ(*text, "ñ<|endoftext|>\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(BpeTokenizer, RejectsWhatItCannotRead) {
    EXPECT_FALSE(BpeTokenizer::parse(""));
    // Well-formed JSON, but with another model type.
    EXPECT_FALSE(BpeTokenizer::parse(R"({"model":{"type":"Unigram","vocab":[]}})"));
}

TEST(VisionMode, MobilenetIsReadyFromNineMebibytes) {
    TempDir dir;
    const Folders folders(Folders::Environment{.appdata = dir.path().string()});
    EXPECT_FALSE(mobilenet_model_ready(folders));
    EXPECT_EQ(select_vision_mode(folders), VisionMode::Basic);
    const auto file = folders.get_models_dir().value() / "mobilenet_v3_small.onnx";
    // The limit is inclusive: 9 × 1024 × 1024 = 9437184 bytes is ready, one byte less is not.
    const std::pair<std::uintmax_t, bool> cases[] = {{0, false}, {9437183, false}, {9437184, true}};
    for (const auto& [size, ready] : cases) {
        testing_support::write_file(file, "");
        // Resizing needs an existing file, hence the empty write before it. The content is only
        // zeros, so readiness here follows from size alone.
        fs::resize_file(file, size);
        EXPECT_EQ(mobilenet_model_ready(folders), ready) << size;
    }
    // Relies on the last case leaving the file at the full size.
    EXPECT_EQ(select_vision_mode(folders), VisionMode::MobileNet);
}

class FakeTokens : public auth::BackendTokenProvider {
public:
    std::string debug_text() const override { return "fake"; }
    core::Result<std::string> get_token(const core::CancellationToken&) override { return std::string("t"); }
};

// Builds a configuration whose single custom entry is the active one. An empty `backend` leaves
// routing off.
config::AppConfig config_with(config::ProviderConfig provider, std::string backend = "") {
    config::AppConfig config;
    config::AIModelEntry entry;
    entry.id = "mine";
    entry.model_id = "model-x";
    entry.provider_config = std::move(provider);
    config.ai_models.custom_models.push_back(entry);
    config.ai_models.active_selection.model_entry_id = "mine";
    config.backend_url = std::move(backend);
    return config;
}

TEST(VisionClient, ChoosesTheRelayTheAzureResourceOrNothing) {
    const auto tokens = std::make_shared<FakeTokens>();
    config::ProviderConfig::AzureOpenAI azure{.base_url = "https://r.openai.azure.com", .api_key = "",
                                              .deployment_name = "dep"};
    const std::string none = "No vision client available. Backend routing not enabled and no Azure credentials.";
    // An Azure entry with an empty key counts as having no credentials.
    EXPECT_EQ(get_vision_client(config_with({azure}), tokens).error().message(), none);
    EXPECT_EQ(get_vision_client(config_with({config::ProviderConfig::OpenAI{}}), tokens).error().message(), none);

    azure.api_key = "k";
    auto direct = get_vision_client(config_with({azure}), tokens);
    ASSERT_TRUE(direct);
    // Without routing, the deployment name goes into a path that takes the place of the model
    // name.
    EXPECT_EQ(direct->model, "openai/deployments/dep");
    EXPECT_TRUE(direct->api->api_version().has_value());

    auto relayed = get_vision_client(config_with({config::ProviderConfig::Anthropic{}}, "https://backend.example/"), tokens);
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->model, "model-x");
    // The trailing slash of the configured address is not doubled before "v1".
    EXPECT_EQ(relayed->api->base_url(), "https://backend.example/v1");

    // Routing wins over the entry's own key, and needs the token source.
    EXPECT_EQ(get_vision_client(config_with({azure}, "https://backend.example"), nullptr).error().message(),
              "Backend routing enabled but no token manager available. Please log in.");
    auto routed_azure = get_vision_client(config_with({azure}, "https://backend.example"), tokens);
    ASSERT_TRUE(routed_azure);
    // Through the relay an Azure entry sends its bare deployment name, neither the path used
    // directly nor "model-x".
    EXPECT_EQ(routed_azure->model, "dep");

    auto unknown = config_with({azure});
    // The selection now matches no entry, which is an error even though the remaining entry has a
    // key.
    unknown.ai_models.active_selection.model_entry_id = "removed";
    EXPECT_EQ(get_vision_client(unknown, tokens).error().message(), "No active model configured. Please log in first.");
}

}  // namespace
