/*
 * Turns a prompt, or a prompt with a source picture, into image files on disk by calling an HTTP
 * image API, and answers with JSON text for the tool's caller. Both operations check the output
 * format first, build a request (JSON to generate, multipart form to edit) and pass it to one
 * shared sender, which yields either base64 images or a failure text. The images are then stored
 * through `save_generated_image` and their paths reported. Failures along the way become tool
 * error JSON instead of exceptions. Editing also vets the source file before any of its bytes
 * leave the machine.
 */
#include "media/image_service.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/codec/random.h"
#include "core/http/client.h"
#include "core/json/writer.h"
#include "core/text/utf8.h"
#include "files/image_codec.h"
#include "log/logger.h"
#include "media/generated_media.h"
#include "tools/tool_error.h"

namespace lumora::media {
namespace {

constexpr std::string_view kImageModule = "imagegen";
constexpr const char* kModel = "gpt-image-1.5";
// This text goes into the tool result: it says in Spanish that the system embeds the image itself,
// so the reply should carry no image markdown, HTML or paths.
constexpr const char* kGeneratedMessage =
    "Imagen generada exitosamente. El sistema la incrusta automáticamente, no incluyas markdown de imágenes, HTML "
    "ni rutas en tu respuesta.";
constexpr const char* kEditedMessage =
    "Imagen editada exitosamente. El sistema la incrusta automáticamente, no incluyas markdown de imágenes, HTML ni "
    "rutas en tu respuesta.";

// The base64 images of a successful answer, or the failure text (without the tool's prefix).
using ImagesOutcome = std::variant<std::vector<std::string>, std::string>;

// The standard phrase wins over the one the server sent, and a status with neither is shown as its
// bare number, so the text never ends in a stray space.
std::string image_status_text(const core::http::Response& response) {
    std::string_view reason = core::http::standard_reason_phrase(response.status);
    if (reason.empty()) reason = response.reason;
    return reason.empty() ? std::to_string(response.status) : fmt::format("{} {}", response.status, reason);
}

// Each request gets a client of its own, so no connection state is shared between calls. The body
// limit set here is what later surfaces as the TooLarge error.
core::http::Client make_client(const ImageServiceOptions& o) {
    return core::http::Client(core::http::ClientOptions()
                                  .with_connect_timeout(o.connect_timeout)
                                  .with_total_timeout(o.total_timeout)
                                  .with_max_body_bytes(o.max_answer_bytes));
}

// Shared by both operations, which put their own prefix before the failure text. In the returned
// variant the vector means success and a plain string means failure, so every `std::string`
// returned here is an error. The request is taken by value because the key header is added to it.
ImagesOutcome send_for_images(const ImageServiceOptions& o, core::http::Request request,
                              const core::CancellationToken& token) {
    request.headers.add("api-key", o.api_key);
    auto response = make_client(o).send(request, token);
    if (!response) {
        const auto& error = response.error();
        // An answer that began to arrive but could not be taken in whole counts as a parse
        // failure; the other transport errors are reported as a failed request.
        if (error.is(core::http::HttpErrorKind::TooLarge)) return std::string("Failed to parse response: response too large");
        if (error.is(core::http::HttpErrorKind::Body)) return "Failed to parse response: " + error.message;
        return "Request failed: " + error.message;
    }
    // The error body is repaired to valid UTF-8 because it ends up in a log line and in the JSON
    // error result.
    if (!response->is_success())
        return fmt::format("API error ({}): {}", image_status_text(*response), core::repair_utf8(response->body));
    // `at` and `get` throw when "data" or "b64_json" is missing or has another type, so bad JSON
    // and an unexpected shape both end in the catch below. One bad item discards the whole list:
    // the caller never sees part of an answer.
    try {
        const auto doc = nlohmann::json::parse(response->body);
        std::vector<std::string> images;
        for (const auto& item : doc.at("data")) images.push_back(item.at("b64_json").get<std::string>());
        return images;
    } catch (const std::exception& error) {
        return fmt::format("Failed to parse response: {}", error.what());
    }
}

// Must agree with the default the tool promises: an absent format means "png", and that value is
// both sent to the service and used for the stored file's extension.
std::string output_format_of(const std::optional<std::string>& requested) { return requested ? *requested : "png"; }

std::string unsupported_format(std::string_view format) {
    return tools::tool_error_json(fmt::format("Unsupported output format: {}", format));
}

// The picture formats the service takes, recognised by content.
bool is_png_jpeg_or_webp(std::string_view bytes) {
    // The hex escape ends at "P" because that is not a hex digit, so the literal is the eight-byte
    // PNG signature.
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return true;
    if (bytes.starts_with("\xFF\xD8\xFF")) return true;
    // A RIFF container may hold other content, so the form type at bytes 8 to 11 is compared as
    // well; the four bytes between are the chunk size and vary. The length test comes first
    // because `substr` throws when its start lies past the end.
    return bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP";
}

// One field of a multipart form. Plain fields leave the last two members empty, and
// `multipart_body` then omits the matching header pieces.
struct FormPart {
    std::string name;
    std::string value;
    std::string file_name;     // set for a file part
    std::string content_type;  // set for a file part
};

// Writes 32 random bytes as four groups of 16 hex digits joined by "-": 64 digits and 3 dashes
// make 67 characters, within the 70 that multipart allows. The parts are not searched for the
// boundary; its randomness is what keeps it from occurring in them.
std::string random_boundary() {
    const auto bytes = core::random_bytes(32);
    std::string out;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) out += '-';
        std::uint64_t v = 0;
        // Packs eight bytes with the first as the most significant; group 1 takes bytes 8 to 15.
        for (std::size_t j = 0; j < 8; ++j) v = (v << 8) | bytes[i * 8 + j];
        out += fmt::format("{:016x}", v);
    }
    return out;
}

// A file name fit for a Content-Disposition parameter: quotes and line breaks cannot end the header early.
std::string disposition_name(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '"') out += "%22";
        else if (c == '\r' || c == '\n') out += ' ';
        else out += c;
    }
    return out;
}

// Each part is a delimiter line, its headers, a blank line and the raw value. Line ends must be
// CRLF, and the boundary must be the same one named in the request's Content-Type.
std::string multipart_body(const std::vector<FormPart>& parts, const std::string& boundary) {
    std::string body;
    for (const auto& part : parts) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + part.name + "\"";
        if (!part.file_name.empty()) body += "; filename=\"" + disposition_name(part.file_name) + "\"";
        body += "\r\n";
        if (!part.content_type.empty()) body += "Content-Type: " + part.content_type + "\r\n";
        // This empty line ends the headers; without it the value would be read as more headers.
        body += "\r\n";
        // The value is appended unescaped, since picture bytes may hold zeros and line breaks. The
        // CRLF after it belongs to the next delimiter, not to the value.
        body += part.value;
        body += "\r\n";
    }
    // The trailing "--" marks the end of the form.
    body += "--" + boundary + "--\r\n";
    return body;
}

std::string image_content_type(const std::filesystem::path& path) {
    const std::string extension = path.extension().string();
    if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
    return "image/png";
}

// The whole file, read no further than one byte past `limit` (a file that grew after its size was taken).
core::Result<std::string> read_all(int fd, std::uint64_t expected, std::uint64_t limit) {
    std::string bytes;
    // The size reported at opening is only a hint for the reservation, capped so that it cannot
    // ask for more than the limit.
    bytes.reserve(std::min(expected, limit));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before any data came; nothing is lost by trying again.
            if (errno == EINTR) continue;
            return core::fail(std::error_code(errno, std::system_category()).message());
        }
        if (n == 0) return bytes;
        bytes.append(buffer, std::size_t(n));
        // A result longer than `limit` is not an error here: it tells the caller that the file is
        // too large, so the caller must compare the size itself.
        if (bytes.size() > limit) return bytes;
    }
}

}  // namespace

ImageService::ImageService(ImageServiceOptions options) : options_(std::move(options)) {}

std::string ImageService::generate_image(const tools::GenerateImageRequest& request, const Token& token) {
    // Only the first 100 bytes of the prompt reach the log.
    log::info(kImageModule, fmt::format("Generating image: {}", core::cut_at_bytes(request.prompt, 100)));
    const std::string format = output_format_of(request.output_format);
    // The format becomes the stored file's extension: only known formats pass, before anything is sent.
    if (!image_extension(format)) return unsupported_format(format);

    core::Json body = core::Json::object();
    body["model"] = kModel;
    body["prompt"] = request.prompt;
    // Optional fields are left out when not given, so the service applies its own defaults.
    if (request.size) body["size"] = *request.size;
    if (request.quality) body["quality"] = *request.quality;
    // At most 4 images are asked for: a request for 10 is sent as 4, and an absent count as 1.
    body["n"] = request.n ? std::min<int>(*request.n, 4) : 1;
    if (request.background) body["background"] = *request.background;
    body["output_format"] = format;

    auto outcome = send_for_images(
        options_,
        core::http::Request::post(options_.endpoint + "/images/generations", core::json::write_record(body),
                                  "application/json"),
        token);
    if (auto* failure = std::get_if<std::string>(&outcome)) {
        const std::string message = "Image generation failed: " + *failure;
        log::error(kImageModule, message);
        return tools::tool_error_json(message);
    }
    std::vector<std::string> paths;
    const auto& images = std::get<std::vector<std::string>>(outcome);
    // Images are stored in the order received, and the first failed save ends the call with an
    // error, so success is reported only when every image was written. Log lines count from 1.
    for (std::size_t i = 0; i < images.size(); ++i) {
        auto saved = save_generated_image(options_.output_dir, images[i], format);
        if (!saved) {
            log::error(kImageModule, fmt::format("Failed to save image {}: {}", i + 1, saved.error().message()));
            return tools::tool_error_json("Failed to save image: " + saved.error().message());
        }
        paths.push_back(path_text(*saved));
        log::info(kImageModule, fmt::format("Image {} saved: {}", i + 1, paths.back()));
    }
    core::Json result{{"count", static_cast<std::uint64_t>(paths.size())},
                      {"image_paths", paths},
                      {"message", kGeneratedMessage},
                      {"success", true},
                      {"type", "image_generation"}};
    return core::json::write_sorted(result, core::json::Style::Pretty);
}

std::string ImageService::edit_image(const tools::EditImageRequest& request, const Token& token) {
    log::info(kImageModule, fmt::format("Editing image: {} - {}", request.image_path, core::cut_at_bytes(request.prompt, 100)));
    const std::string format = output_format_of(request.output_format);
    if (!image_extension(format)) return unsupported_format(format);

    // Only a picture inside the user's allowed folders, of bounded size, that really decodes, is uploaded.
    if (!options_.paths) return tools::tool_error_json("Unsupported image file: " + request.image_path);
    auto opened = options_.paths->open_for_reading(request.image_path);
    if (!opened) {
        // A missing file and a read problem get fixed wording; any other refusal passes on the
        // path checker's own message.
        if (opened.error().is(paths::PathError::NotFound))
            return tools::tool_error_json("Image file not found: " + request.image_path);
        if (opened.error().is(paths::PathError::NotAFile) || opened.error().is(paths::PathError::Io))
            return tools::tool_error_json("Failed to read image: " + opened.error().message());
        return tools::tool_error_json(opened.error().message());
    }
    // The size known from opening rejects a large file before any of it is read.
    if (opened->size > options_.max_source_image_bytes)
        return tools::tool_error_json("Unsupported image file: " + request.image_path);
    auto bytes = read_all(opened->fd.get(), opened->size, options_.max_source_image_bytes);
    if (!bytes) return tools::tool_error_json("Failed to read image: " + bytes.error().message());
    // The size is tested again because the file may have grown since it was opened. The cheap
    // signature test runs before the decoder, so content of another kind never reaches it.
    if (bytes->size() > options_.max_source_image_bytes || !is_png_jpeg_or_webp(*bytes) ||
        !files::decode_image(*bytes, 64))
        return tools::tool_error_json("Unsupported image file: " + request.image_path);

    const std::filesystem::path source(request.image_path);
    std::string file_name = source.filename().string();
    // The name travels in a form header, so an empty one or one that is not valid UTF-8 is
    // replaced by a neutral name.
    if (file_name.empty() || !core::is_valid_utf8(file_name)) file_name = "image.png";
    std::vector<FormPart> parts;
    // The picture is moved into the form, so `bytes` must not be used after this line.
    parts.push_back(FormPart{"image[]", std::move(*bytes), file_name, image_content_type(source)});
    parts.push_back(FormPart{"prompt", request.prompt, {}, {}});
    parts.push_back(FormPart{"model", kModel, {}, {}});
    if (request.size) parts.push_back(FormPart{"size", *request.size, {}, {}});
    if (request.quality) parts.push_back(FormPart{"quality", *request.quality, {}, {}});
    parts.push_back(FormPart{"output_format", format, {}, {}});
    // The same string goes into the body and the Content-Type header below; two separate calls
    // would give boundaries that do not match.
    const std::string boundary = random_boundary();

    auto outcome = send_for_images(options_,
                                   core::http::Request::post(options_.endpoint + "/images/edits",
                                                             multipart_body(parts, boundary),
                                                             "multipart/form-data; boundary=" + boundary),
                                   token);
    if (auto* failure = std::get_if<std::string>(&outcome)) {
        const std::string message = "Image edit failed: " + *failure;
        log::error(kImageModule, message);
        return tools::tool_error_json(message);
    }
    const auto& images = std::get<std::vector<std::string>>(outcome);
    // An answer with an empty "data" list parses without error, so it is caught here before
    // `front` is called, which requires at least one element.
    if (images.empty()) return tools::tool_error_json("No image data in API response");
    // Only the first image is stored, even if the service returns more.
    auto saved = save_generated_image(options_.output_dir, images.front(), format);
    if (!saved) return tools::tool_error_json("Failed to save edited image: " + saved.error().message());
    const std::string path = path_text(*saved);
    log::info(kImageModule, fmt::format("Edited image saved: {}", path));
    core::Json result{{"image_paths", core::Json::array({path})},
                      {"message", kEditedMessage},
                      {"success", true},
                      {"type", "image_edit"}};
    return core::json::write_sorted(result, core::json::Style::Pretty);
}

}  // namespace lumora::media
