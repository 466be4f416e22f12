/*
 * Tests the local vision engine against small scripted ONNX models whose answers are known in
 * advance. Loading comes first: missing, corrupt or planted files must turn into errors from
 * new_direct. The rest covers generation: where image features are inserted, how the next token is
 * chosen, when the loop stops, and what happens on unusable output. Most of those tests go through
 * answer_with, which builds a fresh model folder with the wanted variant and asks one question.
 */
#include <gtest/gtest.h>

#include "support/planted_entries.h"
#include "support/temp_dir.h"
#include "vision/phi3_vision.h"
#include "vision_fixtures.h"

namespace {

using namespace lumora;
using namespace lumora::vision;
using testing_support::TempDir;
namespace fs = std::filesystem;

// Fills all four samples of each pixel with 200, alpha included. The size is widened before
// multiplying so that the product is not computed in 32 bits.
files::RgbaImage grey_picture(std::uint32_t width, std::uint32_t height) {
    return files::RgbaImage{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 200)};
}

// Swaps in one variant of the generation model, tokenizer or vision model and returns either the
// answer or the first error, because TRY leaves early when loading fails. The executor is declared
// after the folder and so destroyed before it, which releases the model files before they are
// removed. The layout must fit the generation model.
core::Result<std::string> answer_with(std::string_view generation, std::string_view tokenizer = "tokenizer.json",
                                      std::string_view vision = "vision.onnx", const CacheLayout& layout = {}) {
    TempDir dir;
    vision_test::assemble_models(dir.path(), generation, tokenizer, vision);
    auto executor = TRY(Phi3VisionExecutor::new_direct(dir.path(), layout));
    return executor.generate(grey_picture(30, 20), "What is shown in this image?");
}

TEST(Phi3Engine, MissingFilesAreReportedInOrderBeforeAnythingLoads) {
    TempDir dir;
    vision_test::assemble_models(dir.path());
    fs::remove(dir / "tokenizer.json");
    auto made = Phi3VisionExecutor::new_direct(dir.path());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), "Required file not found: " + (dir / "tokenizer.json").string());

    // The tokenizer is still missing here, so getting the vision model's name proves that it is
    // checked first.
    fs::remove(dir / "phi-3-v-128k-instruct-vision.onnx");
    made = Phi3VisionExecutor::new_direct(dir.path());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), "Required file not found: " + (dir / "phi-3-v-128k-instruct-vision.onnx").string());

    made = Phi3VisionExecutor::new_direct(dir / "nowhere");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(),
              "Required file not found: " + (dir / "nowhere" / "phi-3-v-128k-instruct-vision.onnx").string());
}

TEST(Phi3Engine, CorruptFilesNameTheirPart) {
    TempDir dir;
    vision_test::assemble_models(dir.path());
    testing_support::write_file(dir / "phi-3-v-128k-instruct-text.onnx", "not a model");
    auto made = Phi3VisionExecutor::new_direct(dir.path());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), "Failed to load Phi-3-Vision generation model");
    ASSERT_NE(made.error().cause(), nullptr);

    // Assembling again repairs the text model, leaving the tokenizer as the only bad part. An
    // empty file passes the existence check and fails when it is parsed.
    vision_test::assemble_models(dir.path());
    testing_support::write_file(dir / "tokenizer.json", "");
    made = Phi3VisionExecutor::new_direct(dir.path());
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().message().starts_with("Failed to load tokenizer: ")) << made.error().message();
}

// The models folder's files are the program's own: what is planted at a graph's, its external data's or the
// tokenizer's name fails the load, never followed (the file outside is a working copy, so one followed would load) nor
// waited on.
TEST(Phi3Engine, WhatIsPlantedAtAModelFileIsNeitherFollowedNorWaitedOn) {
    TempDir dir;
    const auto models = dir / "models";
    const testing_support::Outside outside(dir.path());
    for (const char* name : {"phi-3-v-128k-instruct-vision.onnx", "phi-3-v-128k-instruct-text.onnx",
                             "phi-3-v-128k-instruct-text.onnx.data", "tokenizer.json"}) {
        for (const auto& c : testing_support::planted_cases()) {
            SCOPED_TRACE(std::string(name) + ": " + c.label);
            fs::remove_all(models);
            vision_test::assemble_models(models);
            // The outside file is put back for each case, so one planted entry cannot affect the
            // next.
            outside.reset();
            // The copy has to be made before planting, which takes over the name. The check allows
            // for a name that assemble_models did not create.
            if (fs::exists(models / name)) fs::copy_file(models / name, outside.file, fs::copy_options::overwrite_existing);
            testing_support::plant(models / name, c.kind, outside);
            // Two layers come back: an empty outer value means the load did not finish in time,
            // and the inner Result is the load's own outcome. The outer one must be tested before
            // it is dereferenced.
            const auto made = testing_support::within_ceiling([&] { return Phi3VisionExecutor::new_direct(models); });
            ASSERT_TRUE(made.has_value()) << "the load blocked";
            EXPECT_FALSE(*made);
        }
    }
    // The control case: the same folder without a planted entry loads, so the failures above come
    // from what was planted.
    fs::remove_all(models);
    vision_test::assemble_models(models);
    EXPECT_TRUE(Phi3VisionExecutor::new_direct(models));
}

// The two bytes of "ñ" arrive as separate tokens and are invalid UTF-8 alone, so they must be
// joined before the text is formed. The blank in front of " Hola" does not appear in the answer.
TEST(Phi3Engine, GeneratesUntilTheEndToken) {
    // The scripted model answers " Hola", " mundo", the two bytes of "ñ", then the end-of-text special token,
    // which does not stop generation, then the end token.
    auto answer = answer_with("gen_script.onnx");
    ASSERT_TRUE(answer) << answer.error().chain();
    EXPECT_EQ(*answer, "Hola mundoñ<|endoftext|>");
}

// Stopping at once is a success with an empty string, so callers cannot treat an empty answer as a
// failure.
TEST(Phi3Engine, EndTokenFirstGivesAnEmptyAnswer) {
    auto answer = answer_with("gen_eos.onnx");
    ASSERT_TRUE(answer) << answer.error().chain();
    EXPECT_EQ(*answer, "");
}

TEST(Phi3Engine, EqualLogitsChooseTheHigherId) {
    auto answer = answer_with("gen_tie.onnx");
    ASSERT_TRUE(answer) << answer.error().chain();
    EXPECT_EQ(*answer, "o");  // "a" and "o" tie; "o" has the higher id
}

TEST(Phi3Engine, StopsAfterAThousandTokens) {
    // This model is run with a cache layout of its own; the same {2, 2, 4} makes gen_script.onnx
    // fail further down. Reaching the limit returns the text so far and no error, here one "a" for
    // each of 1000 tokens.
    auto answer = answer_with("gen_endless.onnx", "tokenizer.json", "vision.onnx", CacheLayout{2, 2, 4});
    ASSERT_TRUE(answer) << answer.error().chain();
    EXPECT_EQ(*answer, std::string(1000, 'a'));
}

// Position 0 still holds <s> and the user token is found at position 4, so the features go between
// them and not in front of everything.
TEST(Phi3Engine, ImageFeaturesGoBeforeTheFirstUserToken) {
    // The probe models answer the id found at one position of the merged embeddings (500 for an image position).
    auto first = answer_with("gen_probe0.onnx", "tokenizer.json", "vision_probe.onnx");
    ASSERT_TRUE(first) << first.error().chain();
    EXPECT_EQ(*first, "<s>");
    auto after_images = answer_with("gen_probe4.onnx", "tokenizer.json", "vision_probe.onnx");
    ASSERT_TRUE(after_images) << after_images.error().chain();
    EXPECT_EQ(*after_images, "<|user|>");
    // Without the user token in the encoding the features lead.
    auto leading = answer_with("gen_probe0.onnx", "tokenizer_nouser.json", "vision_probe.onnx");
    ASSERT_TRUE(leading) << leading.error().chain();
    EXPECT_EQ(*leading, "IMG");
}

// A NaN must be reported and not compared, because every ordered comparison with it is false and
// the choice of a token would mean nothing.
TEST(Phi3Engine, UnusableLogitsEndTheCall) {
    auto nan = answer_with("gen_nan.onnx");
    ASSERT_FALSE(nan);
    EXPECT_NE(nan.error().message().find("not a number"), std::string::npos) << nan.error().message();
    auto narrow = answer_with("gen_narrow.onnx");
    ASSERT_FALSE(narrow);
    EXPECT_NE(narrow.error().message().find("logits"), std::string::npos) << narrow.error().message();
    // A cache layout the model does not have is the runtime's error, not a crash.
    auto wrong_layout = answer_with("gen_script.onnx", "tokenizer.json", "vision.onnx", CacheLayout{2, 2, 4});
    ASSERT_FALSE(wrong_layout);
}

// An empty picture is refused, and the same executor then answers in full from the first scripted
// token, so nothing of the failed call carries over. The second call also covers an empty question
// and a picture that is already 336×336.
TEST(Phi3Engine, AFailedCallLeavesTheExecutorUsable) {
    TempDir dir;
    vision_test::assemble_models(dir.path());
    auto executor = Phi3VisionExecutor::new_direct(dir.path());
    ASSERT_TRUE(executor) << executor.error().chain();
    auto failed = executor->generate(files::RgbaImage{}, "x");
    ASSERT_FALSE(failed);
    auto answer = executor->generate(grey_picture(336, 336), "");
    ASSERT_TRUE(answer) << answer.error().chain();
    EXPECT_EQ(*answer, "Hola mundoñ<|endoftext|>");
}

}  // namespace
