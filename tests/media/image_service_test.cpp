/*
 * Drives ImageService over loopback HTTP and checks both ends of each call: the JSON text it
 * returns with the files it stores, and the request it sends. Most tests put a scripted answer on
 * the fixture's peer, call the service and then read the peer's last request or request count. The
 * form upload test goes to an UploadPeer instead, because it needs the raw multipart bytes, which
 * form_parts splits for comparison. Routes must be set before the call they answer, and stored
 * files add up in one product folder for the length of a test.
 */
#include "media_fixture.h"

#include "core/concurrency/cancellation_token.h"
#include "support/temp_dir.h"

namespace media_test {
namespace {

using lumora::media::ImageService;
using lumora::tools::EditImageRequest;
using lumora::tools::GenerateImageRequest;
using testing_support::ScriptedResponse;

// Passed to every service call here, so no result in these tests can come from a cancelled run.
const core::CancellationToken kNever = core::CancellationToken::never();

// A field stays empty when the part's headers do not carry it, as with file_name for a plain text
// field.
struct Part {
    std::string name;
    std::string file_name;
    std::string content_type;
    std::string value;
};

// The parts of a multipart/form-data body, in order.
std::vector<Part> form_parts(const std::string& content_type, const std::string& body) {
    // The 9 skips "boundary=", and the rest of the header is taken whole, so the boundary must be
    // unquoted and the last parameter. With "boundary=abc" the delimiter searched for is "--abc".
    const std::string boundary = "--" + content_type.substr(content_type.find("boundary=") + 9);
    std::vector<Part> parts;
    std::size_t at = body.find(boundary);
    while (at != std::string::npos) {
        at += boundary.size();
        // The last delimiter is the boundary followed by two more dashes; no part comes after it.
        if (body.compare(at, 2, "--") == 0) break;
        const std::size_t head_end = body.find("\r\n\r\n", at);
        // The line break before a delimiter belongs to the delimiter, not to the value. Searching
        // for both together keeps picture bytes exact, even when they contain line breaks of their
        // own.
        const std::size_t next = body.find("\r\n" + boundary, head_end);
        const std::string head = body.substr(at, head_end - at);
        Part part;
        // Returns the text between the quotes of key="...", or an empty string when the key is
        // absent. The 2 skips the equals sign and the opening quote.
        auto param = [&head](std::string key) {
            const auto p = head.find(key + "=\"");
            if (p == std::string::npos) return std::string();
            const auto s = p + key.size() + 2;
            return head.substr(s, head.find('"', s) - s);
        };
        // The leading "; " matters: a bare name=" would also match inside filename=".
        part.name = param("; name");
        part.file_name = param("filename");
        // 14 is the length of "Content-Type: ". When this is the last header, head holds no line
        // break after it; find then gives npos and substr simply cuts at the end of head.
        if (const auto t = head.find("Content-Type: "); t != std::string::npos)
            part.content_type = head.substr(t + 14, head.find("\r\n", t) - t - 14);
        part.value = body.substr(head_end + 4, next - head_end - 4);
        parts.push_back(part);
        // Continues at the line break before the next delimiter. If there was no next delimiter,
        // next is npos, this search fails too and the loop ends.
        at = body.find(boundary, next);
    }
    return parts;
}

using ImageServiceTest = MediaFixture;

TEST_F(ImageServiceTest, GenerationSendsTheBodyAndStoresEveryImage) {
    // The scripted answer holds two images whatever number is asked for, so the count checked
    // below must come from the answer and not from the request.
    peer.route("POST", "/openai/v1/images/generations",
               ScriptedResponse::json(images_answer({b64(tiny_png()), b64("segunda")})));
    ImageService service(image_options());
    GenerateImageRequest request;
    request.prompt = "un gato";
    request.size = "1024x1024";
    // Above the limit on purpose: the body expected at the end of the test carries 4, not 7.
    request.n = 7;
    request.output_format = "jpeg";
    const std::string text = service.generate_image(request, kNever);
    const auto answer = parsed(text);
    ASSERT_EQ(answer["count"], 2) << text;
    EXPECT_EQ(answer["type"], "image_generation");
    EXPECT_EQ(answer["success"], true);
    for (const auto& path : answer["image_paths"]) {
        const std::filesystem::path p(path.get<std::string>());
        EXPECT_EQ(p.parent_path(), product.path() / "generated_images");
        // The format name and the extension differ: "jpeg" is stored as .jpg.
        EXPECT_EQ(p.extension(), ".jpg");
        EXPECT_EQ(p.stem().string().size(), 36u);
    }
    // Paths keep the order of the answer. These bytes are no picture, so generated data is stored
    // as decoded, without a check that it is an image.
    EXPECT_EQ(testing_support::read_file(answer["image_paths"][1].get<std::string>()), "segunda");
    // Key order is checked on the raw text because a parsed nlohmann::json object sorts its keys
    // and would hide the order that was written.
    EXPECT_LT(text.find("\"count\""), text.find("\"image_paths\""));
    EXPECT_LT(text.find("\"success\""), text.find("\"type\""));

    const auto sent = peer.last_request();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->header("api-key"), "clave-imagen");
    // Compared as a whole string, so key order, the capped count and the absence of further fields
    // are all fixed.
    EXPECT_EQ(sent->body,
              R"({"model":"gpt-image-1.5","prompt":"un gato","size":"1024x1024","n":4,"output_format":"jpeg"})");
}

// An unset count is sent as 1, yet an explicit 0 goes out as 0 and 4 passes unchanged. An unset
// format becomes "png". An answer with no images is still a result here, with count 0 and an empty
// list.
TEST_F(ImageServiceTest, CountAndFormatDefaults) {
    peer.route("POST", "/openai/v1/images/generations", ScriptedResponse::json(images_answer({})));
    ImageService service(image_options());
    const std::tuple<std::optional<std::uint8_t>, std::optional<std::string>, int, const char*> cases[] = {
        {std::nullopt, std::nullopt, 1, "png"},
        {0, "webp", 0, "webp"},
        {4, "png", 4, "png"},
    };
    for (const auto& [n, format, sent_n, sent_format] : cases) {
        GenerateImageRequest request;
        request.prompt = "p";
        request.n = n;
        request.output_format = format;
        const auto answer = parsed(service.generate_image(request, kNever));
        EXPECT_EQ(answer["count"], 0);
        EXPECT_TRUE(answer["image_paths"].empty());
        const auto body = nlohmann::json::parse(peer.last_request()->body);
        EXPECT_EQ(body["n"], sent_n);
        EXPECT_EQ(body["output_format"], sent_format);
    }
}

// The format is compared exactly, so "PNG" is refused although "png" is accepted, and the refused
// text is repeated in the message.
TEST_F(ImageServiceTest, ModelChosenFormatsOutsideTheListNeverReachAFileName) {
    ImageService service(image_options());
    for (const char* format : {"png/../../x", "exe", "PNG", ""}) {
        GenerateImageRequest request;
        request.prompt = "p";
        request.output_format = format;
        EXPECT_EQ(parsed(service.generate_image(request, kNever))["message"],
                  std::string("Unsupported output format: ") + format);
        EditImageRequest edit;
        edit.prompt = "p";
        // This file is never created. Getting the format message rather than a missing-file one
        // shows that the format is checked first.
        edit.image_path = (user / "a.png").string();
        edit.output_format = format;
        EXPECT_EQ(parsed(service.edit_image(edit, kNever))["message"], std::string("Unsupported output format: ") + format);
    }
    // Both tools refused before sending anything.
    EXPECT_EQ(peer.request_count(), 0u);
}

TEST_F(ImageServiceTest, GenerationFailuresBecomeErrorTexts) {
    struct Case {
        ScriptedResponse answer;
        // Only a prefix is compared, since some messages go on with details from the parser or the
        // connection.
        std::string message_start;
        // Only the case that times out gets a short time-out: on a busy machine a short one would cut the others.
        std::chrono::milliseconds total_timeout{30'000};
    };
    const Case cases[] = {
        {ScriptedResponse::json(R"({"error":{"code":"rate_limit"}})", 429),
         R"(Image generation failed: API error (429 Too Many Requests): {"error":{"code":"rate_limit"}})"},
        {ScriptedResponse::json(R"({"data":[{"url":"https://x"}]})"), "Image generation failed: Failed to parse response: "},
        {ScriptedResponse::json("{}"), "Image generation failed: Failed to parse response: "},
        {ScriptedResponse::json(images_answer({std::string(70 * 1024, 'A')})),
         "Image generation failed: Failed to parse response: response too large"},
        {ScriptedResponse::json(images_answer({})).with_delay(std::chrono::milliseconds(1500)),
         "Image generation failed: Request failed: ", std::chrono::milliseconds(300)},
        {ScriptedResponse::json(images_answer({b64("uno"), "no es base64!", b64("tres")})),
         "Failed to save image: Failed to decode base64: "},
    };
    for (const auto& c : cases) {
        auto options = image_options();
        // 64 KiB is 65536 bytes. The case with 70 * 1024 = 71680 characters of image data goes
        // over it, and the other answers stay far below.
        options.max_answer_bytes = 64 * 1024;
        options.total_timeout = c.total_timeout;
        ImageService service(options);
        // Each pass depends on the new route taking the place of the previous one for the same
        // method and path.
        peer.route("POST", "/openai/v1/images/generations", c.answer);
        GenerateImageRequest request;
        request.prompt = "p";
        const auto answer = parsed(service.generate_image(request, kNever));
        EXPECT_EQ(answer["error"], true);
        EXPECT_TRUE(answer["message"].get<std::string>().starts_with(c.message_start)) << answer["message"];
    }
    // The image stored before the broken one stays.
    const auto stored = files_in("generated_images");
    // The folder is shared by all the cases, so a single file also shows that the earlier failures
    // wrote nothing. "tres" is valid but comes after the broken entry, so saving stops at the
    // first failure.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(testing_support::read_file(stored[0]), "uno");
}

TEST_F(ImageServiceTest, EditUploadsTheFileAsAForm) {
    UploadPeer uploads(images_answer({b64(tiny_png()), b64("ignorada")}));
    auto options = image_options();
    options.endpoint = uploads.endpoint();
    ImageService service(options);
    // The type follows the extension, case included: only .jpeg and .jpg give image/jpeg.
    // "foto.JPG", "foto.webp" and a name without extension fall back to image/png.
    const std::pair<const char*, const char*> names[] = {
        {"foto.png", "image/png"}, {"foto.jpeg", "image/jpeg"}, {"foto.jpg", "image/jpeg"},
        {"foto.JPG", "image/png"}, {"foto.webp", "image/png"},  {"foto", "image/png"},
    };
    for (auto [name, type] : names) {
        // The content is the same PNG under every name, so the differing types can only come from
        // the name.
        ASSERT_TRUE(testing_support::write_file(user / name, tiny_png()));
        EditImageRequest request;
        request.prompt = "más brillo";
        request.image_path = (user / name).string();
        const std::string text = service.edit_image(request, kNever);
        const auto answer = parsed(text);
        // value() supplies a default when the key is missing, so an error answer fails here and
        // prints its text. operator[] on a const object requires the key to exist.
        ASSERT_EQ(answer.value("type", ""), "image_edit") << text;
        ASSERT_EQ(answer["image_paths"].size(), 1u);
        EXPECT_FALSE(answer.contains("count"));
        EXPECT_EQ(std::filesystem::path(answer["image_paths"][0].get<std::string>()).extension(), ".png");

        EXPECT_EQ(uploads.api_key(), "clave-imagen");
        const auto parts = form_parts(uploads.content_type(), uploads.body());
        // Four parts are image, prompt, model and output format; an unset size or quality is left
        // out rather than sent empty.
        ASSERT_EQ(parts.size(), 4u) << name;
        EXPECT_EQ(parts[0].name, "image[]");
        // Only the last component of the path is sent, not the user's folder.
        EXPECT_EQ(parts[0].file_name, name);
        EXPECT_EQ(parts[0].content_type, type) << name;
        EXPECT_EQ(parts[0].value, tiny_png());
        EXPECT_EQ(parts[1].name, "prompt");
        EXPECT_EQ(parts[1].value, "más brillo");
        EXPECT_EQ(parts[2].value, "gpt-image-1.5");
        EXPECT_EQ(parts[3].name, "output_format");
        EXPECT_EQ(parts[3].value, "png");
    }
    EXPECT_EQ(files_in("generated_images").size(), std::size(names));  // only the first image of each answer

    // When set, size and quality go between the model and the output format, which moves the
    // format from index 3 to index 5.
    EditImageRequest sized;
    sized.prompt = "p";
    sized.image_path = (user / "foto.png").string();
    sized.size = "1024x1536";
    sized.quality = "low";
    sized.output_format = "jpeg";
    const auto answer = parsed(service.edit_image(sized, kNever));
    EXPECT_EQ(std::filesystem::path(answer["image_paths"][0].get<std::string>()).extension(), ".jpg");
    const auto parts = form_parts(uploads.content_type(), uploads.body());
    ASSERT_EQ(parts.size(), 6u);
    EXPECT_EQ(parts[3].name, "size");
    EXPECT_EQ(parts[4].name, "quality");
    EXPECT_EQ(parts[5].value, "jpeg");
}

// Every refusal has its own wording, and the request count stays 0 until the one permitted picture
// is sent.
TEST_F(ImageServiceTest, EditReadsOnlyAllowedDecodablePicturesOfBoundedSize) {
    ASSERT_TRUE(testing_support::write_file(user / "notas.png", "no soy una imagen"));
    // A valid picture in a permitted folder, so size is the only reason for the small service to
    // refuse it.
    ASSERT_TRUE(testing_support::write_file(user / "grande.png", tiny_png()));
    ASSERT_TRUE(testing_support::write_file(product / "config.json", "{}"));
    ASSERT_TRUE(testing_support::write_file(user / "foto.png", tiny_png()));
    testing_support::TempDir elsewhere("lumora-elsewhere");
    ASSERT_TRUE(testing_support::write_file(elsewhere / "foto.png", tiny_png()));
    // A folder with a picture's name exists, so it passes the not-found check and fails when it is
    // read.
    std::filesystem::create_directories(user / "carpeta.png");
    peer.route("POST", "/openai/v1/images/edits", ScriptedResponse::json(images_answer({})));

    auto options = image_options();
    // One byte less than the picture, the tightest limit that must still refuse it.
    options.max_source_image_bytes = tiny_png().size() - 1;
    ImageService small(options);
    ImageService service(image_options());
    // Reads "message", which successful answers are not expected to have, so it suits only calls
    // that end in an error text.
    auto edit = [](ImageService& s, const std::filesystem::path& path) {
        EditImageRequest request;
        request.prompt = "p";
        request.image_path = path.string();
        return parsed(s.edit_image(request, kNever))["message"].get<std::string>();
    };
    EXPECT_EQ(edit(service, user / "falta.png"), "Image file not found: " + (user / "falta.png").string());
    EXPECT_TRUE(edit(service, user / "carpeta.png").starts_with("Failed to read image: "));
    EXPECT_EQ(edit(service, user / "notas.png"), "Unsupported image file: " + (user / "notas.png").string());
    EXPECT_EQ(edit(small, user / "grande.png"), "Unsupported image file: " + (user / "grande.png").string());
    EXPECT_NE(edit(service, elsewhere / "foto.png").find("fuera de las carpetas permitidas"), std::string::npos);
    EXPECT_NE(edit(service, product / "config.json").find("datos internos"), std::string::npos);
    EXPECT_EQ(peer.request_count(), 0u);
    // An allowed picture is sent; an answer without images stores nothing.
    EXPECT_EQ(edit(service, user / "foto.png"), "No image data in API response");
    EXPECT_EQ(peer.request_count(), 1u);
    EXPECT_TRUE(files_in("generated_images").empty());
}

}  // namespace
}  // namespace media_test
