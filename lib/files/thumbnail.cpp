/*
 * Produces a PNG data URL for a file, drawn from its content where possible and otherwise as an
 * icon coloured by its kind. The path overload resolves and opens the file, then passes the
 * descriptor to the other overload, which reads through it and uses the path only for the
 * extension and the log. Drawing failures are logged and replaced by the icon, so once that
 * overload runs, only PNG encoding can return an error. All drawing steps share RgbaImage, four
 * bytes per pixel in rows from the top.
 */
#include "files/thumbnail.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/text/case_mapping.h"
#include "extract/pdf_backend.h"
#include "files/file_reading.h"
#include "files/file_types.h"
#include "log/logger.h"
#include "paths/opened_copy.h"

namespace lumora::files {

namespace {

constexpr std::string_view kThumbnailModule = "native_preview";

struct Rgb {
    std::uint8_t r, g, b;
};

// Expects a lower-case extension without its dot. The order matters: the named kinds come before
// the general image and text tests, so "csv" gets the spreadsheet colour even if the text test
// accepts it too.
Rgb kind_colour(const std::string& ext) {
    if (ext == "pdf") return {0xd9, 0x3a, 0x2f};
    if (ext == "doc" || ext == "docx" || ext == "odt" || ext == "rtf") return {0x2b, 0x5c, 0xb8};
    if (ext == "xls" || ext == "xlsx" || ext == "xlsm" || ext == "xlsb" || ext == "ods" || ext == "csv")
        return {0x1e, 0x8e, 0x3e};
    if (ext == "ppt" || ext == "pptx" || ext == "odp") return {0xe0, 0x6c, 0x1b};
    if (is_image_extension(ext)) return {0x8e, 0x44, 0xad};
    if (is_text_file_extension(ext)) return {0x60, 0x6c, 0x78};
    return {0x90, 0x98, 0xa0};
}

// The formats drawn from their content; any other image extension gets an icon.
bool is_picture(const std::string& ext) {
    return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "webp";
}

}  // namespace

RgbaImage type_icon(std::string_view extension, std::uint32_t edge) {
    // An edge of 0 becomes 1, so the image always has a pixel. The buffer starts as zeros, which
    // leaves every pixel skipped below transparent.
    edge = std::max<std::uint32_t>(edge, 1);
    const Rgb band = kind_colour(core::to_lower(extension));
    RgbaImage image{edge, edge, std::vector<std::uint8_t>(static_cast<std::size_t>(edge) * edge * 4, 0)};
    // A sheet of paper (white with a grey border and a folded corner) and a coloured band of the file's kind.
    const double e = edge;
    // Everything scales with the edge. For 64 the sheet spans 11.52 to 52.48 across and 5.12 to
    // 58.88 down, with a border 1 pixel wide; smaller icons keep that width, since a thinner line
    // could fall between pixel centres.
    const double left = e * 0.18, right = e * 0.82, top = e * 0.08, bottom = e * 0.92, fold = e * 0.18;
    const double border = std::max(1.0, e / 64);
    for (std::uint32_t y = 0; y < edge; ++y) {
        for (std::uint32_t x = 0; x < edge; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            if (px < left || px > right || py < top || py > bottom) continue;
            // The sum is constant along 45-degree lines, so the cut is a straight diagonal at the
            // top right.
            const double corner = (right - px) + (py - top);  // < fold inside the cut corner
            if (corner < fold) continue;
            std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * edge + x) * 4];
            Rgb c{0xff, 0xff, 0xff};
            // The factor 1.4, about the square root of 2, turns the sum into distance across the
            // diagonal, so the folded edge looks as thick as the straight ones.
            const bool edge_line = px - left < border || right - px < border || py - top < border ||
                                   bottom - py < border || corner - fold < border * 1.4;
            if (edge_line) c = {0xb0, 0xb6, 0xbc};
            else if (py > e * 0.58 && py < e * 0.76) c = band;
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = 0xff;
        }
    }
    return image;
}

core::Result<RgbaImage> pdf_first_page(const std::filesystem::path& path, std::uint32_t max_edge) {
    auto document = extract::default_pdf_backend().open(path);
    if (!document) return std::unexpected(document.error());
    if ((*document)->page_count() == 0) return core::fail("the PDF has no pages");
    auto page = (*document)->render_page(0, max_edge);
    if (!page) return core::fail("the first page cannot be drawn");
    return RgbaImage{page->width, page->height, std::move(page->rgba)};
}

core::Result<std::string> generate_preview_thumbnail(const std::filesystem::path& path,
                                                     const paths::OpenedFile* file, std::uint32_t max_edge) {
    log::write("INFO", kThumbnailModule, fmt::format("Generating thumbnail for: {}", path.native()),
               core::Json{{"file_path", path.native()}, {"max_size", max_edge}});
    max_edge = std::clamp<std::uint32_t>(max_edge, 1, kMaxThumbnailEdge);
    const std::string ext = core::to_lower(extension_as_written(path));
    // Starts as a failure, so a kind with no branch below, or a missing descriptor, ends at the
    // icon like a failed drawing does.
    core::Result<RgbaImage> drawn = core::fail("no drawing for this kind");
    if (file != nullptr) {
        if (is_picture(ext)) {
            auto bytes = read_whole_file(*file, kMaxImageFileBytes, "the image file is too large");
            drawn = bytes ? decode_image(*bytes, max_edge) : core::Result<RgbaImage>(std::unexpected(bytes.error()));
            // Bounds both sides whatever size the decoder returned.
            if (drawn) *drawn = shrink_to_fit(*drawn, max_edge, max_edge);
        } else if (ext == "pdf") {
            // The PDF back end runs in this process and reads by name without looking at the extension, so the
            // descriptor's own name reaches exactly the opened file.
            drawn = pdf_first_page(paths::descriptor_path(*file), max_edge);
        }
    }
    if (!drawn) {
        log::debug(kThumbnailModule, fmt::format("Drawing the file's kind instead: {}", drawn.error().message()));
        // Without an open file the extension is withheld, so the icon does not claim a kind for
        // something that could not be read.
        drawn = type_icon(file == nullptr ? "" : ext, max_edge);
    }
    auto png = encode_png(*drawn);
    if (!png) return core::fail(fmt::format("Thumbnail generation failed: {}", png.error().message()));
    log::write("INFO", kThumbnailModule, "Thumbnail generated", core::Json{{"size_bytes", png->size()}});
    return png_data_url(*png);
}

core::Result<std::string> generate_preview_thumbnail(const std::filesystem::path& path, std::uint32_t max_edge) {
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::weakly_canonical(path, ec);
    // Opens the resolved path, or the path as given when resolving fails. The original path goes
    // on to the other overload, so the extension is the one the caller sees, not that of a link's
    // target.
    auto opened = paths::open_checked(ec ? path : real, {}, path.native());
    if (!opened && opened.error().is(paths::PathError::NotFound))
        return core::fail("Thumbnail generation failed: No such file or directory");
    // Only a missing file is an error here; any other failure to open passes a null descriptor and
    // gives the plain icon. The pointer is borrowed, and opened outlives the call.
    return generate_preview_thumbnail(path, opened ? &*opened : nullptr, max_edge);
}

}  // namespace lumora::files
