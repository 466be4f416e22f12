/*
 * Drives the picture-to-Markdown path with real files: each test writes pictures into a temporary
 * folder, has generate_image_caption describe them, and checks the header comment, the Spanish
 * body and the method that was used. The mode in CaptionInputs asks for a method, and the tests
 * pin down when the answer drops back to the Basic text and when it is an error instead. Cloud
 * cases share a fixture whose scripted HTTP peer answers the chat client and records its requests,
 * so a test can also prove that nothing was sent. The last test runs the local engine on model
 * files assembled under the same folder that Folders resolves.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/model_peer.h"
#include "vision/cloud_vision.h"
#include "vision/image_description.h"
#include "vision_fixtures.h"

namespace {

using namespace lumora;
using namespace lumora::vision;
using testing_support::TempDir;
namespace fs = std::filesystem;

// Pointing appdata at the test's own folder keeps lookups away from the user's real one. The local
// description test depends on it: the models it assembles under get_models_dir() are the ones the
// caption call then finds.
Folders folders_in(const TempDir& dir) { return Folders(Folders::Environment{.appdata = dir.path().string()}); }

// Compares the whole text, so line order, the blank lines and the absence of a final newline are
// all fixed. The ratio is 1920×1080 divided by 120, which gives 16:9.
TEST(ImageDescription, BasicDescriptionOfAnRgbPicture) {
    TempDir dir;
    const auto path = vision_test::write_png(dir / "foto.png", 1920, 1080, PNG_FORMAT_RGB);
    // The compressed length depends on the encoder, so the expected size is taken from the file as
    // written and passed through the same formatter.
    const auto size = fs::file_size(path);
    auto text = generate_image_caption(path, {}, folders_in(dir));
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, fmt::format("<!-- Lumora-data: type=\"image\" format=\"PNG\" width=\"1920\" height=\"1080\" "
                                 "method=\"Basic\" -->\n# Información de la imagen\n\n**Archivo:** foto.png\n"
                                 "**Formato:** PNG\n**Dimensiones:** 1920×1080 píxeles (16:9)\n**Tamaño:** {}\n"
                                 "**Modo de color:** Color",
                                 short_size_text(size)));
}

// Grey with alpha has its own colour label, while RGB with alpha stays "Color" and shows its alpha
// through the transparency line alone. The LINEAR formats are libpng's 16-bit layouts and must
// give the same labels as the 8-bit ones.
TEST(ImageDescription, ColourModeAndTransparencyFollowTheStoredLayout) {
    struct Case {
        std::uint32_t format;
        std::string_view colour;
        bool transparent;
    };
    const Case cases[] = {
        {PNG_FORMAT_RGBA, "Color", true},
        {PNG_FORMAT_GA, "Escala de grises con transparencia", true},
        {PNG_FORMAT_GRAY, "Escala de grises", false},
        {PNG_FORMAT_LINEAR_RGB_ALPHA, "Color", true},
        {PNG_FORMAT_LINEAR_Y, "Escala de grises", false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        // The upper-case extension is deliberate, as the header must still say PNG. Each pass
        // overwrites the same file, so a description must reflect what is on disk now.
        const auto path = vision_test::write_png(dir / "p.PNG", 40, 30, c.format);
        auto text = generate_image_caption(path, {}, folders_in(dir));
        ASSERT_TRUE(text) << text.error().message();
        EXPECT_NE(text->find(fmt::format("**Modo de color:** {}", c.colour)), std::string::npos) << *text;
        // Comparing the result with a bool checks both directions: the line must close the text
        // when there is alpha and must not close it otherwise.
        EXPECT_EQ(text->ends_with("\n**Transparencia:** Sí"), c.transparent) << *text;
        EXPECT_NE(text->find("format=\"PNG\""), std::string::npos);
    }
}

// BMP, ICO and TIFF go through the desktop's picture loaders; the colour mode still follows the stored layout.
TEST(ImageDescription, LoaderFormatsDecodeWithTheirStoredLayout) {
    using vision_test::Rgba;
    // The format field is the upper-cased extension and not a canonical name, which is why
    // gris.TIF expects TIF while the other TIFF files expect TIFF.
    struct Case {
        std::string_view name;
        std::string bytes;
        std::string_view format;
        std::string_view colour;
        bool transparent;
        Rgba pixel;  // the decoded top-left pixel
    };
    // Half-transparent on purpose: the BMP written without alpha must decode to 255 in the fourth
    // sample, and the formats that keep alpha must return 128.
    const Rgba colour{200, 100, 50, 128};
    const Case cases[] = {
        {"plano.bmp", vision_test::bmp_bytes(30, 20, false, colour), "BMP", "Color", false, {200, 100, 50, 255}},
        {"alfa.BMP", vision_test::bmp_bytes(30, 20, true, colour), "BMP", "Color", true, colour},
        {"icono.ico", vision_test::ico_bytes(16, colour), "ICO", "Color", true, colour},
        // The largest entry is stored as PNG, as icons of recent systems do; a small BMP entry comes first.
        {"png.ico",
         vision_test::icon_file({{8, vision_test::icon_bmp_entry(8, colour)},
                                 {16, vision_test::png_bytes(16, 16, PNG_FORMAT_RGBA, 90)}}),
         "ICO", "Color", true, {90, 90, 90, 90}},
        {"rgb.tiff", vision_test::tiff_bytes(30, 20, 3, 8, 2, 90), "TIFF", "Color", false, {90, 90, 90, 255}},
        {"rgba.tiff", vision_test::tiff_bytes(30, 20, 4, 8, 2, 90), "TIFF", "Color", true, {90, 90, 90, 90}},
        {"gris.TIF", vision_test::tiff_bytes(30, 20, 1, 8, 1, 90), "TIF", "Escala de grises", false, {90, 90, 90, 255}},
        {"gris_alfa.tiff", vision_test::tiff_bytes(30, 20, 2, 8, 1, 90), "TIFF", "Escala de grises con transparencia",
         true, {90, 90, 90, 90}},
        {"profundo.tiff", vision_test::tiff_bytes(30, 20, 3, 16, 2, 90), "TIFF", "Color", false, {90, 90, 90, 255}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const auto path = dir / std::string(c.name);
        testing_support::write_file(path, c.bytes);
        // Decoding directly first separates a loader failure from a wording failure, since the
        // caption below is made from the same file.
        auto image = open_image(path);
        // cause() may be null, so it is tested before its message is read; otherwise printing the
        // failure would itself crash.
        ASSERT_TRUE(image) << c.name << ": " << image.error().message() << " / "
                           << (image.error().cause() ? image.error().cause()->message() : "");
        // Icons are written at 16×16 and the rest at 30×20. For png.ico, 16 also proves that the
        // larger second entry was chosen over the 8×8 one in front of it.
        const bool is_icon = c.format == "ICO";
        EXPECT_EQ(image->width, is_icon ? 16u : 30u) << c.name;
        EXPECT_EQ(image->height, is_icon ? 16u : 20u) << c.name;
        // Translucent TIFF colours come back from alpha-multiplied samples: within one step.
        const auto* p = image->pixels.data();
        // Samples are compared as int, so a difference of one in either direction stays small and
        // does not wrap as it would in eight bits.
        const int expected[4] = {c.pixel.r, c.pixel.g, c.pixel.b, c.pixel.a};
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(p[i], expected[i], 1) << c.name << " sample " << i;

        auto text = generate_image_caption(path, {}, folders_in(dir));
        ASSERT_TRUE(text) << c.name;
        EXPECT_TRUE(text->starts_with(fmt::format("<!-- Lumora-data: type=\"image\" format=\"{}\" width=\"{}\" "
                                                  "height=\"{}\" method=\"Basic\" -->\n",
                                                  c.format, image->width, image->height))) << *text;
        EXPECT_NE(text->find(fmt::format("**Modo de color:** {}", c.colour)), std::string::npos) << *text;
        EXPECT_EQ(text->ends_with("\n**Transparencia:** Sí"), c.transparent) << *text;
    }
}

// Ratios close to a common one take its label: 1000×1005 reduces exactly to 200:201 but reads 1:1.
// Others are reduced by their common divisor, as 1000×700 by 100 to 10:7. Zero sides must give a
// label too, so 5×0 becomes 1:0 and 0×0 must not divide by zero.
TEST(ImageDescription, AspectLabels) {
    const std::tuple<std::uint32_t, std::uint32_t, std::string_view> cases[] = {
        {1920, 1080, "16:9"}, {1024, 768, "4:3"}, {1500, 1000, "3:2"}, {1000, 1005, "1:1"}, {1080, 1920, "9:16"},
        {1000, 700, "10:7"},  {5, 0, "1:0"},      {0, 5, "0:1"},       {0, 0, "0:0"},
    };
    for (const auto& [w, h, label] : cases) EXPECT_EQ(aspect_ratio_label(w, h), label) << w << "x" << h;
}

// The short form goes straight to kilobytes, so 500 / 1024 = 0.488 reads 0.5 KB, while the long
// form counts bytes up to 1023 and changes unit at 1024. 1572864 is 1.5 × 1048576. An unknown size
// gives a word in both forms, differing in its capital letter.
TEST(ImageDescription, SizeTexts) {
    EXPECT_EQ(short_size_text(500), "0.5 KB");
    EXPECT_EQ(long_size_text(500), "500 bytes");
    EXPECT_EQ(long_size_text(1023), "1023 bytes");
    EXPECT_EQ(long_size_text(1024), "1.0 KB");
    EXPECT_EQ(short_size_text(1048576), "1.0 MB");
    EXPECT_EQ(long_size_text(1048576), "1.0 MB");
    EXPECT_EQ(short_size_text(1572864), "1.5 MB");
    EXPECT_EQ(short_size_text(std::nullopt), "desconocido");
    EXPECT_EQ(long_size_text(std::nullopt), "Desconocido");
}

// The detected content follows the shape of the picture: a width-to-height ratio of 3.0 gives the
// landscape words, 0.6 the portrait words and 1.0 the object words.
TEST(ImageDescription, MobileNetFormOnlyWhenTheCellSaysSo) {
    TempDir dir;
    const std::tuple<std::uint32_t, std::uint32_t, std::string_view> cases[] = {
        {300, 100, "paisaje, panorama"}, {60, 100, "retrato, persona"}, {100, 100, "objeto, escena"}};
    // Both fields are set because the requested mode is not enough by itself: the shared
    // selected_mode must hold MobileNet as well.
    CaptionInputs inputs{.mode = VisionMode::MobileNet, .selected_mode = std::make_shared<const VisionMode>(VisionMode::MobileNet)};
    for (const auto& [w, h, content] : cases) {
        const auto path = vision_test::write_png(dir / "m.png", w, h);
        auto text = generate_image_caption(path, inputs, folders_in(dir));
        ASSERT_TRUE(text);
        EXPECT_NE(text->find("method=\"MobileNet\""), std::string::npos);
        EXPECT_NE(text->find(fmt::format("**Contenido detectado:** {}\n\n## Análisis MobileNet\n", content)),
                  std::string::npos) << *text;
    }
    // The mode still asks for MobileNet and m.png is the square picture left by the last pass, so
    // the change of method comes from the cell alone.
    inputs.selected_mode = std::make_shared<const VisionMode>(VisionMode::Basic);
    auto text = generate_image_caption(dir / "m.png", inputs, folders_in(dir));
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("method=\"Basic\""), std::string::npos);
}

// A picture that cannot be opened is an error even when a cloud mode is requested; the Basic
// fallback does not hide it. The message names the full path, and the cause must be present so
// that the underlying reason is not lost. falta.png is in the list but is not written, which
// covers a missing file.
TEST(ImageDescription, UndecodableFilesFailWithThePath) {
    TempDir dir;
    const auto png = vision_test::png_bytes(10, 10, PNG_FORMAT_RGB);
    testing_support::write_file(dir / "sin_extension", png);
    // Forty bytes hold the 8-byte signature and the 25-byte IHDR chunk, then stop inside the next
    // chunk: the header is readable and the pixels are not.
    testing_support::write_file(dir / "roto.png", png.substr(0, 40));
    testing_support::write_file(dir / "dibujo.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
    // The bytes are a valid PNG, so this file and the .bmp below fail because of their names: the
    // extension decides the decoder and the content is not sniffed to correct it.
    testing_support::write_file(dir / "disfrazado.jpg", png);
    testing_support::write_file(dir / "disfrazado.bmp", png);
    testing_support::write_file(dir / "dibujo.ico", "<svg xmlns='http://www.w3.org/2000/svg'/>");
    const auto tiff = vision_test::tiff_bytes(30, 20, 3, 8, 2);
    testing_support::write_file(dir / "roto.tiff", tiff.substr(0, tiff.size() / 2));
    // A BMP file header takes 14 bytes, so cutting at 20 leaves only the first six bytes of the
    // information header.
    testing_support::write_file(dir / "roto.bmp", vision_test::bmp_bytes(30, 20, false, {1, 2, 3, 4}).substr(0, 20));
    // A header that claims 20000 × 20000 pixels is refused before any pixel is decoded.
    auto huge = vision_test::bmp_bytes(4, 4, false, {1, 2, 3, 4});
    // Width and height sit at offsets 18 and 22 as little-endian 32-bit values, and 0x4e20 is
    // 20000. The explicit length of 8 is needed because the literal contains zero bytes, at the
    // first of which a plain C string would end. At four bytes a pixel the claimed picture would
    // take 1.6 GB.
    huge.replace(18, 8, std::string("\x20\x4e\x00\x00\x20\x4e\x00\x00", 8));
    testing_support::write_file(dir / "enorme.bmp", huge);
    for (const char* name : {"sin_extension", "roto.png", "dibujo.svg", "disfrazado.jpg", "falta.png", "disfrazado.bmp",
                             "dibujo.ico", "roto.tiff", "roto.bmp", "enorme.bmp"}) {
        auto text = generate_image_caption(dir / name, {.mode = VisionMode::GPT4oVision}, folders_in(dir));
        ASSERT_FALSE(text) << name;
        EXPECT_EQ(text.error().message(), "Failed to open image: " + (dir / name).string());
        EXPECT_NE(text.error().cause(), nullptr);
    }
}

// The type is derived from the name alone, in any letter case, as no file exists here. TIFF can be
// decoded but has no type in this mapping, which matters to the cloud path; a name without an
// extension gets its own message.
TEST(ImageDescription, MimeTypes) {
    EXPECT_EQ(image_mime_type("a.PNG").value(), "image/png");
    EXPECT_EQ(image_mime_type("a.jpeg").value(), "image/jpeg");
    EXPECT_EQ(image_mime_type("a.Jpg").value(), "image/jpeg");
    EXPECT_EQ(image_mime_type("a.tiff").error().message(), "Unsupported image format: tiff");
    EXPECT_EQ(image_mime_type("a").error().message(), "Could not determine file extension");
}

// Member order matters: api is built from the peer's URL and inputs holds api, so they must be
// declared in this sequence. Destruction runs the other way, so the client goes before the peer it
// talks to. Inputs start out complete for a cloud call, and a test removes or replaces what it
// wants to see fail.
class CloudCaption : public ::testing::Test {
protected:
    TempDir dir;
    testing_support::ModelPeer peer;
    std::shared_ptr<const llm::ChatCompletionsApi> api =
        std::make_shared<const llm::ChatCompletionsApi>(peer.url("/v1"), llm::ChatAuth{}, std::nullopt);
    CaptionInputs inputs{.mode = VisionMode::GPT4oVision, .client = api, .model = std::string("gpt-4o")};
};

TEST_F(CloudCaption, SendsThePictureAndWrapsTheCaption) {
    // The answer is scripted before the call because the request is made inside
    // generate_image_caption.
    peer.answer(testing_support::ScriptedResponse::json(testing_support::chat_response_body("## Descripción\nUn gato")));
    const auto path = vision_test::write_png(dir / "gato.png", 64, 48);
    auto text = generate_image_caption(path, inputs, folders_in(dir));
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("method=\"GPT4oVision\" -->\n# Imagen Analizada con GPT-4o Vision\n\n**Archivo:** `gato.png`\n"),
              std::string::npos) << *text;
    // The model's Markdown is placed unchanged between two rules, and unlike the Basic text this
    // form ends with a newline.
    EXPECT_TRUE(text->ends_with("\n---\n\n## Descripción\nUn gato\n\n---\n\n**Procesado con GPT-4o Vision**\n"
                                "*Modelo: Azure OpenAI GPT-4o con capacidades multimodales*\n")) << *text;

    const auto request = peer.last_request();
    ASSERT_TRUE(request);
    const auto body = nlohmann::json::parse(request->body);
    EXPECT_EQ(body["model"], "gpt-4o");
    // Compared as float because 0.3F is not exactly 0.3 once it has passed through JSON as a
    // double.
    EXPECT_FLOAT_EQ(body["temperature"].get<float>(), 0.3F);
    EXPECT_EQ(body["max_completion_tokens"], 1500);
    // The limit must be sent under one name only, so the older field has to be absent and not
    // merely ignored.
    EXPECT_FALSE(body.contains("max_tokens"));
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(body["messages"][0]["content"], caption_system_prompt());
    // The user message is an array of parts whose order is fixed: the instruction first, then the
    // picture as a data URL, so the service needs no access to the file.
    const auto& parts = body["messages"][1]["content"];
    EXPECT_EQ(parts[0]["text"], "Describe esta imagen siguiendo el formato markdown especificado.");
    EXPECT_EQ(parts[1]["image_url"]["detail"], "high");
    EXPECT_TRUE(parts[1]["image_url"]["url"].get<std::string>().starts_with("data:image/png;base64,iVBORw0KGgo"));
}

// A reply may carry its content as an array of parts in place of one string. The parts "a" and "b"
// must become "a b", with a separator and no trailing blank.
TEST_F(CloudCaption, TextPartsAreJoinedWithABlank) {
    peer.answer(testing_support::ScriptedResponse::json(
        R"({"id":"x","choices":[{"message":{"role":"assistant","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]},"finish_reason":"stop"}]})"));
    const auto path = vision_test::write_png(dir / "g.png", 8, 8);
    auto caption = generate_gpt4o_caption(*api, "gpt-4o", path);
    ASSERT_TRUE(caption);
    EXPECT_EQ(*caption, "a b");
}

TEST_F(CloudCaption, FailuresFallBackToTheBasicDescription) {
    const auto path = vision_test::write_png(dir / "g.png", 8, 8);
    // Error status, no content, no choices: each is a caption error and the dispatcher answers the basic form.
    const std::pair<testing_support::ScriptedResponse, std::string_view> cases[] = {
        {testing_support::ScriptedResponse::json(R"({"error":"boom"})", 500), "Failed to get response from GPT-4o Vision API"},
        {testing_support::ScriptedResponse::json(R"({"id":"x","choices":[{"message":{"role":"assistant"},"finish_reason":"stop"}]})"),
         "GPT-4o Vision returned empty caption"},
        {testing_support::ScriptedResponse::json(R"({"id":"x","choices":[]})"), "No choices in GPT-4o Vision response"},
    };
    for (const auto& [response, message] : cases) {
        peer.answer(response);
        // The direct call exposes which error occurred; the dispatcher call after it must turn
        // that same failure into a successful Basic text, where the message is no longer visible.
        auto caption = generate_gpt4o_caption(*api, "gpt-4o", path);
        ASSERT_FALSE(caption);
        EXPECT_EQ(caption.error().message(), message);
        auto text = generate_image_caption(path, inputs, folders_in(dir));
        ASSERT_TRUE(text);
        EXPECT_NE(text->find("method=\"Basic\""), std::string::npos);
    }
}

// The file decodes, so there is something to describe, but image_mime_type has no type for TIFF.
// The empty request list shows that the call stopped before the network and did not fall back
// after a refusal.
TEST_F(CloudCaption, APictureTheServiceCannotTakeGetsTheBasicDescriptionWithoutARequest) {
    const auto path = dir / "escaneo.tiff";
    testing_support::write_file(path, vision_test::tiff_bytes(12, 8, 3, 8, 2));
    auto text = generate_image_caption(path, inputs, folders_in(dir));
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_TRUE(text->starts_with("<!-- Lumora-data: type=\"image\" format=\"TIFF\" width=\"12\" height=\"8\" "
                                  "method=\"Basic\" -->\n")) << *text;
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(CloudCaption, AServiceThatDoesNotAnswerEndsAtTheRequestTimeOut) {
    auto slow = testing_support::ScriptedResponse::json(testing_support::chat_response_body("tarde"));
    // Five seconds against a request limit of 200 ms: the peer accepts the connection and stays
    // silent, so it is the request limit that ends the call and not the connect limit.
    slow.delay = std::chrono::seconds(5);
    peer.answer(slow);
    const auto impatient = std::make_shared<const llm::ChatCompletionsApi>(
        peer.url("/v1"), llm::ChatAuth{}, std::nullopt,
        llm::ChatApiTimeouts{.connect = std::chrono::milliseconds(500), .request = std::chrono::milliseconds(200)});
    const auto path = vision_test::write_png(dir / "g.png", 8, 8);
    auto caption = generate_gpt4o_caption(*impatient, "gpt-4o", path);
    ASSERT_FALSE(caption);
    // A time-out gives the same message as an error status, so callers cannot tell the two apart
    // by this text.
    EXPECT_EQ(caption.error().message(), "Failed to get response from GPT-4o Vision API");
}

TEST_F(CloudCaption, MissingModelOrClientGivesTheBasicDescriptionWithoutARequest) {
    const auto path = vision_test::write_png(dir / "g.png", 8, 8);
    auto without_model = inputs;
    // The client stays set; the missing model name alone must be enough to keep the request from
    // being made.
    without_model.model.reset();
    auto text = generate_image_caption(path, without_model, folders_in(dir));
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("method=\"Basic\""), std::string::npos);
    EXPECT_TRUE(peer.requests().empty());
}

// The same inputs are used twice, first with no models in the folder and then with them. The order
// is essential, and it also shows that a failed load is not remembered: the second call finds the
// files that have appeared since.
TEST(LocalDescription, RunsTheEngineAndFallsBackWhenTheModelIsMissing) {
    TempDir dir;
    const auto folders = folders_in(dir);
    const auto path = vision_test::write_png(dir / "cuadro.png", 50, 40);
    CaptionInputs inputs{.mode = VisionMode::Phi3Vision};
    auto basic = generate_image_caption(path, inputs, folders);
    ASSERT_TRUE(basic);
    EXPECT_NE(basic->find("method=\"Basic\""), std::string::npos);

    vision_test::assemble_models(folders.get_models_dir().value());
    auto text = generate_image_caption(path, inputs, folders);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("method=\"Phi3Vision\" -->\n# Imagen Analizada con Phi-3-Vision\n\n**Archivo:** `cuadro.png`\n"),
              std::string::npos) << *text;
    // The engine's answer goes in as it came, with the special token still in it, between the
    // fixed headings.
    EXPECT_NE(text->find("## Descripción Automática\n\nHola mundoñ<|endoftext|>\n\n## Análisis Detallado\n"),
              std::string::npos) << *text;
    EXPECT_TRUE(text->ends_with("- **Método:** Generación directa con KV-cache optimization\n"));
}

}  // namespace
