/*
 * Picks pictures out of a Word document, sends them one after another to the vision model and
 * returns the descriptions as JSON. The document's blocks are first turned into a list of pictures
 * with page numbers, which is then narrowed to the requested page. Each remaining picture is
 * traced from its relationship id to an archive entry, read and described, until the limit is
 * reached. A failure on one picture becomes an entry in the answer and does not end the call.
 */
#include "documents/docx_images.h"

#include <fmt/format.h>

#include "core/json/writer.h"
#include "core/text/case_mapping.h"
#include "documents/script_tools.h"
#include "extract/docx_reader.h"
#include "extract/office_package.h"
#include "log/logger.h"
#include "paths/opened_copy.h"

namespace lumora::documents {

namespace {

constexpr std::string_view kImagesModule = "docx_images";
using core::Json;

// One occurrence of a picture in the text. A picture placed twice gives two of these, possibly
// with the same relationship id.
struct ImageRef {
    std::string relationship_id;
    // Starts at 1 and rises by one for each page break block before the picture.
    std::uint64_t page = 1;
    std::optional<std::string> alt_text;
};

// Expects the extension in lower case and without its dot. An empty result makes the caller skip
// the picture.
std::optional<std::string_view> media_type(std::string_view extension) {
    if (extension == "png") return "image/png";
    if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
    if (extension == "gif") return "image/gif";
    if (extension == "webp") return "image/webp";
    if (extension == "bmp") return "image/bmp";
    return std::nullopt;
}

std::string answer(const Json& value) { return core::json::write_sorted(value, core::json::Style::Pretty); }

}  // namespace

std::string run_docx_extract_images(const tools::DocxExtractImagesRequest& request, const paths::OpenedFile& file,
                                    const VisionSource& vision, const core::CancellationToken& token) {
    std::optional<VisionClient> client;
    // An unset source or a failed selection only leaves `client` empty. The error waits until
    // there is a picture to describe, so a document without pictures is answered without a client.
    if (vision) {
        if (auto selected = vision(); selected) client = std::move(*selected);
    }
    // The default is 5 and the ceiling 10: a request for 25 gives 10, for 3 gives 3. With 0 the
    // loop below stops at once and the list stays empty.
    const std::uint64_t max = request.max_images ? std::min<std::uint64_t>(request.max_images->value, 10) : 5;
    auto package = extract::OfficePackage::open(paths::descriptor_path(file), extract::ExtractionLimits{});
    if (!package) return error_json(fmt::format("Failed to open docx archive: {}", package.error().message()));
    auto document = extract::read_docx(*package);
    if (!document) return error_json(document.error().message());
    if (document->image_relationships.empty()) {
        return answer(Json{{"images", Json::array()}, {"images_found", 0}, {"message", "No images found in this document"}});
    }
    std::vector<ImageRef> found;
    std::uint64_t page = 1;
    for (const auto& block : document->blocks) {
        // Only page break blocks move the count, not pages that arise from text flow. Picture,
        // break, picture, picture gives pages 1, 2 and 2.
        if (block.kind == extract::DocxBlock::Kind::PageBreak) ++page;
        if (block.kind == extract::DocxBlock::Kind::Image) found.push_back({block.relationship_id, page, block.description});
    }
    std::vector<ImageRef> selected;
    for (const auto& image : found) {
        if (!request.page || image.page == request.page->value) selected.push_back(image);
    }
    if (selected.empty()) {
        const std::string message = request.page ? fmt::format("No images found on page {}", request.page->value)
                                                  : std::string("No images found in this document");
        // `images_found` counts the whole document, so an empty page can still report 3 and show
        // that other pages have pictures.
        return answer(Json{{"images", Json::array()}, {"images_found", found.size()}, {"message", message}});
    }
    if (!client) return error_json("No vision client available. Please log in to use image analysis.");

    Json images = Json::array();
    std::uint64_t sent = 0;
    for (const auto& image : selected) {
        if (sent >= max) break;
        const auto target = document->image_relationships.find(image.relationship_id);
        // A picture whose relationship has no known target is passed over without an entry and
        // without using up the limit.
        if (target == document->image_relationships.end()) continue;
        const std::string& part = target->second;
        const auto dot = part.rfind('.');
        // "media/image1.PNG" gives "png". Without a dot the whole target is taken as the
        // extension.
        const std::string extension = core::to_lower(dot == std::string::npos ? part : part.substr(dot + 1));
        const auto media = media_type(extension);
        if (!media) {
            log::info(kImagesModule, fmt::format("Skipping unsupported format: {}", part));
            continue;
        }
        // A target with a leading slash counts from the archive root, others from the "word"
        // folder: "/word/media/a.png" and "media/a.png" both give "word/media/a.png".
        const std::string entry = part.starts_with("/") ? part.substr(1) : "word/" + part;
        const auto slash = part.rfind('/');
        const std::string filename = slash == std::string::npos ? part : part.substr(slash + 1);
        const Json alt = image.alt_text ? Json(*image.alt_text) : Json(nullptr);
        auto bytes = package->read(entry);
        // Two layers: a failed result means the entry could not be read, an empty optional inside
        // a good result means the archive has no such entry. Only the first gets an entry in the
        // answer.
        if (bytes && !*bytes) {
            log::info(kImagesModule, fmt::format("Image not found in archive: {}", entry));
            continue;
        }
        // Counted before the outcome is known, so failed pictures use up the limit too, which
        // bounds the model calls. From here each path adds exactly one entry, so "index" is the
        // entry's position in `images`, starting at 1.
        ++sent;
        if (!bytes) {
            // One unreadable picture costs only its own entry; the descriptions already paid for are kept.
            const std::string error = fmt::format("Failed to read image {}: {}", entry, bytes.error().message());
            log::error(kImagesModule, error);
            images.push_back(Json{{"alt_text", alt}, {"error", error}, {"filename", filename}, {"index", sent},
                                  {"page", image.page}});
            continue;
        }
        log::info(kImagesModule, fmt::format("Describing image {}/{} (page {}): {} ({} bytes)", sent, max, image.page,
                                       filename, (*bytes)->size()));
        auto description = ask_vision(*client, kImageSystemPrompt, kImageUserPrompt, data_url(*media, **bytes), token);
        // Success and failure entries differ only in carrying "description" or "error"; the loop
        // goes on after either.
        if (description) {
            images.push_back(Json{{"alt_text", alt}, {"description", *description}, {"filename", filename},
                                  {"index", sent}, {"page", image.page}});
        } else {
            const std::string error =
                fmt::format("Vision API error for {}: {}", filename, description.error().message());
            log::error(kImagesModule, fmt::format("Failed to describe {}: {}", filename, error));
            images.push_back(Json{{"alt_text", alt}, {"error", error}, {"filename", filename}, {"index", sent},
                                  {"page", image.page}});
        }
    }
    log::info(kImagesModule, fmt::format("Done: {} images described out of {} found", sent, found.size()));
    return answer(Json{{"images", images}, {"images_described", sent}, {"images_found", found.size()}});
}

}  // namespace lumora::documents
