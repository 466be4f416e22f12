/*
 * Reads pictures from memory or disk into tightly packed 8-bit RGBA, scales them down and writes
 * them as PNG. The leading bytes choose the decoder, which learns the size from the header and
 * checks it against the pixel limit before allocating the output. A thumbnail typically passes
 * through decode_image, then shrink_to_fit, then encode_png and png_data_url. The C libraries
 * report errors in their own ways, by return codes or by long jumps, and each wrapper turns these
 * into a core::Result and releases the library's state on the way out.
 */
#include "files/image_codec.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <fstream>

#include "core/codec/base64.h"

namespace lumora::files {

namespace {

enum class Format { Png, Jpeg, Gif, Webp, Unknown };

// Looks at the signature alone, so a damaged file can still be given a format and fail later in
// its decoder. Each length test comes before the bytes are read, which lets very short or empty
// input fall through to Unknown.
Format sniff(std::string_view b) {
    if (b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return Format::Png;
    // The casts matter where plain char is signed: there the byte 0xFF would read as -1 and never
    // equal 0xFF.
    if (b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8 &&
        static_cast<unsigned char>(b[2]) == 0xFF)
        return Format::Jpeg;
    if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return Format::Gif;
    // RIFF is a general container, so the form name at offset 8 has to match too; the four bytes
    // between hold the chunk size and are not compared.
    if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return Format::Webp;
    return Format::Unknown;
}


// The sides are 64-bit so that the product of two 32-bit values cannot overflow. The limit is
// inclusive: 10000x10000 is exactly 100,000,000 pixels and passes, 10001x10000 is refused. At the
// limit the RGBA buffer takes 400 MB.
core::Result<void> check_size(std::uint64_t w, std::uint64_t h) {
    if (w == 0 || h == 0) return core::fail("the image has no pixels");
    if (w * h > kMaxPixels) return core::fail(fmt::format("the image is too large ({}x{})", w, h));
    return {};
}

// ---- PNG ----
core::Result<RgbaImage> decode_png(std::string_view bytes) {
    png_image image;
    // libpng's simplified API needs the structure zeroed and its version set before the first
    // call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return core::fail(fmt::format("invalid PNG: {}", image.message));
    if (auto ok = check_size(image.width, image.height); !ok) {
        png_image_free(&image);
        return std::unexpected(ok.error());
    }
    // These flags describe the file's own samples, so they must be read before image.format is
    // overwritten below with the wanted output format. The linear flag is how this API marks
    // 16-bit input.
    const bool colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    const bool wide = (image.format & PNG_FORMAT_FLAG_LINEAR) != 0;
    // Indexed as [wide][colour][alpha]: an 8-bit colour picture without alpha reads [0][1][0],
    // which is Rgb8.
    static constexpr SourceLayout kLayouts[2][2][2] = {
        {{SourceLayout::Grey8, SourceLayout::GreyAlpha8}, {SourceLayout::Rgb8, SourceLayout::Rgba8}},
        {{SourceLayout::Grey16, SourceLayout::GreyAlpha16}, {SourceLayout::Rgb16, SourceLayout::Rgba16}}};
    // Asks libpng to convert whatever the file holds, be it palette, grey or 16-bit samples, to
    // 8-bit RGBA during the final read.
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out{image.width, image.height, {}, kLayouts[wide][colour][alpha]};
    out.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    // A row stride of 0 means tightly packed rows, matching the buffer size above. No background
    // colour is needed because the output keeps its alpha.
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return core::fail("invalid PNG: " + message);
    }
    return out;
}

// ---- JPEG ----
struct JpegErrorManager {
    // Must stay the first member: libjpeg knows only a pointer to this part, and jpeg_fail casts
    // it back to the whole structure.
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires its error handler not to return, and the default one ends the process. This one
// stores the message and jumps back into decode_jpeg, so it may only run while that call is still
// active.
void jpeg_fail(j_common_ptr info) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->jump, 1);
}

// With header_only set, the size goes to `dims` and the returned image is empty; success then
// means just that the header could be read. `dims` may be null when the caller does not want the
// size.
core::Result<RgbaImage> decode_jpeg(std::string_view bytes, std::uint32_t fit_edge, bool header_only,
                                    std::pair<std::uint32_t, std::uint32_t>* dims) {
    jpeg_decompress_struct info;
    JpegErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    // Has to follow jpeg_std_error, which fills in all the handlers. Only fatal errors are
    // redirected; on a warning libjpeg carries on decoding.
    errors.base.error_exit = jpeg_fail;
    // Everything the jump can skip lives in `out`, declared before the jump point.
    RgbaImage out;
    // Returns 0 on the direct call and 1 when jpeg_fail jumps here, so this branch cleans up for a
    // failure in any of the libjpeg calls below.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return core::fail(std::string("invalid JPEG: ") + errors.message);
    }
    jpeg_create_decompress(&info);
    // libjpeg reads straight from the caller's bytes without copying them, so they must stay alive
    // until the decoder is destroyed.
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&info, TRUE);
    if (dims != nullptr) *dims = {info.image_width, info.image_height};
    if (header_only) {
        jpeg_destroy_decompress(&info);
        return out;
    }
    // Tests the full size even when a reduced scale is wanted: a 20000x10000 photograph is refused
    // whatever `fit_edge` is.
    if (info.image_width == 0 || info.image_height == 0 ||
        std::uint64_t{info.image_width} * info.image_height > kMaxPixels) {
        jpeg_destroy_decompress(&info);
        return core::fail(fmt::format("the image is too large ({}x{})", info.image_width, info.image_height));
    }
    out.source_layout = info.jpeg_color_space == JCS_GRAYSCALE ? SourceLayout::Grey8 : SourceLayout::Rgb8;
    // An extension of libjpeg-turbo that writes four bytes per pixel with opaque alpha. It must be
    // set after the header is read, which resets the output settings, and before decompression
    // starts.
    info.out_color_space = JCS_EXT_RGBA;
    if (fit_edge > 0) {
        // The smallest DCT scale whose output still covers the box on the limiting side.
        const double needed = std::max(static_cast<double>(fit_edge) / info.image_width,
                                       static_cast<double>(fit_edge) / info.image_height);
        unsigned denom = 8;
        while (denom > 1 && static_cast<double>(1) / denom < needed) denom /= 2;
        info.scale_num = 1;
        info.scale_denom = denom;
    }
    jpeg_start_decompress(&info);
    // The output size is known only after jpeg_start_decompress has applied the scale, so the
    // buffer is sized from it and not from the header's dimensions.
    out.width = info.output_width;
    out.height = info.output_height;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    // jpeg_read_scanlines advances output_scanline itself, which both ends the loop and moves the
    // row pointer on.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.pixels.data() + static_cast<std::size_t>(info.output_scanline) * out.width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

// ---- GIF (first frame) ----
struct GifSource {
    std::string_view bytes;
    std::size_t offset = 0;
};

// The callback through which giflib pulls its input. It hands out fewer bytes than asked at the
// end of the data, which giflib takes as a read error. The offset never passes the size, so the
// subtraction cannot wrap.
int gif_read(GifFileType* gif, GifByteType* buffer, int length) {
    auto* source = static_cast<GifSource*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), source->bytes.size() - source->offset);
    std::memcpy(buffer, source->bytes.data() + source->offset, n);
    source->offset += n;
    return static_cast<int>(n);
}

core::Result<RgbaImage> decode_gif(std::string_view bytes, bool header_only,
                                   std::pair<std::uint32_t, std::uint32_t>* dims) {
    GifSource source{bytes};
    int error = 0;
    // giflib keeps the pointer to `source` as UserData, so `source` must outlive the open handle.
    GifFileType* gif = DGifOpen(&source, gif_read, &error);
    if (gif == nullptr) return core::fail(fmt::format("invalid GIF: {}", GifErrorString(error)));
    // The handle is not released by itself: every return after this point has to call close first.
    const auto close = [&] { DGifCloseFile(gif, &error); };
    const std::uint32_t w = static_cast<std::uint32_t>(std::max(0, gif->SWidth));
    const std::uint32_t h = static_cast<std::uint32_t>(std::max(0, gif->SHeight));
    if (dims != nullptr) *dims = {w, h};
    if (header_only) {
        close();
        return RgbaImage{};
    }
    // Must come before DGifSlurp, which decodes the pixel data into memory.
    if (auto ok = check_size(w, h); !ok) {
        close();
        return std::unexpected(ok.error());
    }
    // DGifSlurp reads the whole file, so an error it reports in a later frame also fails the
    // decode, although only the first frame is used.
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
        // Copied first, because closing frees the structure that holds the code.
        const int code = gif->Error;
        close();
        return core::fail(fmt::format("invalid GIF: {}", GifErrorString(code)));
    }
    const SavedImage& frame = gif->SavedImages[0];
    // A frame's own colour table takes precedence over the file's global one. With neither, the
    // map is null and the picture stays fully transparent.
    const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    // Pixel indexes run from 0 to 255, so -1 matches none of them and means that no colour is
    // transparent.
    int transparent = -1;
    GraphicsControlBlock control;
    if (DGifSavedExtensionToGCB(gif, 0, &control) == GIF_OK) transparent = control.TransparentColor;
    // Starts as transparent black, which is what remains wherever the loop skips a pixel: outside
    // the frame, at the transparent index or at an index beyond the colour table.
    RgbaImage out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 0)};
    const int fx = frame.ImageDesc.Left, fy = frame.ImageDesc.Top;
    for (int y = 0; y < frame.ImageDesc.Height; ++y) {
        for (int x = 0; x < frame.ImageDesc.Width; ++x) {
            const int px = fx + x, py = fy + y;
            // A frame may cover part of the canvas or stick out of it. With a canvas 10 wide and a
            // frame 4 wide at left 8, columns 8 and 9 are written and the other two dropped.
            if (px < 0 || py < 0 || px >= static_cast<int>(w) || py >= static_cast<int>(h)) continue;
            // The raster is addressed by frame position with the frame's width, the output below
            // by canvas position with the canvas width; mixing the two would skew the picture.
            const int index = frame.RasterBits[static_cast<std::size_t>(y) * frame.ImageDesc.Width + x];
            if (index == transparent || map == nullptr || index >= map->ColorCount) continue;
            std::uint8_t* p = &out.pixels[(static_cast<std::size_t>(py) * w + px) * 4];
            p[0] = map->Colors[index].Red;
            p[1] = map->Colors[index].Green;
            p[2] = map->Colors[index].Blue;
            p[3] = 255;
        }
    }
    close();
    return out;
}

// ---- WebP ----
core::Result<RgbaImage> decode_webp(std::string_view bytes) {
    int w = 0, h = 0;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (!WebPGetInfo(data, bytes.size(), &w, &h)) return core::fail("invalid WebP");
    if (auto ok = check_size(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)); !ok)
        return std::unexpected(ok.error());
    RgbaImage out{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
    WebPBitstreamFeatures features;
    // The layout stays at its Rgba8 default unless libwebp positively reports that there is no
    // alpha.
    if (WebPGetFeatures(data, bytes.size(), &features) == VP8_STATUS_OK && !features.has_alpha)
        out.source_layout = SourceLayout::Rgb8;
    out.pixels.resize(static_cast<std::size_t>(w) * h * 4);
    // The buffer size and the stride of w * 4 bytes let libwebp check that the whole picture fits
    // before writing.
    if (WebPDecodeRGBAInto(data, bytes.size(), out.pixels.data(), out.pixels.size(), w * 4) == nullptr)
        return core::fail("invalid WebP");
    return out;
}

}  // namespace

std::string_view image_format_of(std::string_view bytes) {
    switch (sniff(bytes)) {
        case Format::Png: return "png";
        case Format::Jpeg: return "jpeg";
        case Format::Gif: return "gif";
        case Format::Webp: return "webp";
        case Format::Unknown: break;
    }
    return {};
}

// Does not apply check_size, so it can report a size that decode_image would then refuse.
core::Result<std::pair<std::uint32_t, std::uint32_t>> image_dimensions(std::string_view bytes) {
    std::pair<std::uint32_t, std::uint32_t> dims{0, 0};
    switch (sniff(bytes)) {
        case Format::Png: {
            png_image image;
            std::memset(&image, 0, sizeof image);
            image.version = PNG_IMAGE_VERSION;
            if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
                return core::fail("invalid PNG");
            dims = {image.width, image.height};
            // Releases the read state that the begin call allocated, since no final read follows
            // to do it.
            png_image_free(&image);
            return dims;
        }
        case Format::Jpeg: {
            auto r = decode_jpeg(bytes, 0, true, &dims);
            if (!r) return std::unexpected(r.error());
            return dims;
        }
        case Format::Gif: {
            auto r = decode_gif(bytes, true, &dims);
            if (!r) return std::unexpected(r.error());
            return dims;
        }
        case Format::Webp: {
            int w = 0, h = 0;
            if (!WebPGetInfo(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &w, &h))
                return core::fail("invalid WebP");
            return std::pair<std::uint32_t, std::uint32_t>{static_cast<std::uint32_t>(w),
                                                          static_cast<std::uint32_t>(h)};
        }
        case Format::Unknown: break;
    }
    return core::fail("unsupported image format");
}

// `fit_edge` reaches only the JPEG decoder; the other formats come back at full size. Even a JPEG
// is usually larger than the box, so a caller who needs an exact limit still has to run
// shrink_to_fit.
core::Result<RgbaImage> decode_image(std::string_view bytes, std::uint32_t fit_edge) {
    switch (sniff(bytes)) {
        case Format::Png: return decode_png(bytes);
        case Format::Jpeg: return decode_jpeg(bytes, fit_edge, false, nullptr);
        case Format::Gif: return decode_gif(bytes, false, nullptr);
        case Format::Webp: return decode_webp(bytes);
        case Format::Unknown: break;
    }
    return core::fail("unsupported image format");
}

core::Result<RgbaImage> decode_image_file(const std::filesystem::path& path, std::uint32_t fit_edge) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return core::fail(ec.message());
    // Tested before the buffer is allocated, so an oversized file costs no memory. A file of
    // exactly 200 MiB is still accepted.
    if (size > kMaxImageFileBytes) return core::fail("the image file is too large");
    std::ifstream in(path, std::ios::binary);
    if (!in) return core::fail("cannot read the image file");
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    // Drops the unread tail if the file became shorter after its size was taken, so the decoder
    // sees only bytes that were really read.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return decode_image(bytes, fit_edge);
}

RgbaImage shrink_to_fit(const RgbaImage& image, std::uint32_t max_width, std::uint32_t max_height) {
    if (image.width <= max_width && image.height <= max_height) return image;
    // The tighter of the two limits decides: 4000x3000 into 200x200 gives min(0.05, 0.067) = 0.05,
    // hence 200x150.
    const double scale = std::min(static_cast<double>(max_width) / image.width,
                                  static_cast<double>(max_height) / image.height);
    const auto side = [&](std::uint32_t v) {
        // Very flat pictures need the minimum: 1000x2 at scale 0.1 would round its height of 0.2
        // down to 0.
        return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(v * scale)));
    };
    RgbaImage out{side(image.width), side(image.height), {}};
    out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
    // Each output pixel averages the source rectangle it covers (at least one source pixel).
    std::vector<std::uint32_t> x0(out.width + 1);
    // Computes the column edges once for all rows, with one extra entry for the right end.
    // Shrinking 10 columns to 4 gives 0, 2, 5, 7, 10, so each source column falls in exactly one
    // output column. The product is taken in 64 bits to avoid overflow.
    for (std::uint32_t x = 0; x <= out.width; ++x)
        x0[x] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(x) * image.width / out.width);
    // Holds the running totals of a single output row, four channels per pixel, and is cleared for
    // each new row.
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(out.width) * 4);
    for (std::uint32_t y = 0; y < out.height; ++y) {
        const std::uint32_t ya = static_cast<std::uint32_t>(static_cast<std::uint64_t>(y) * image.height / out.height);
        std::uint32_t yb =
            static_cast<std::uint32_t>(static_cast<std::uint64_t>(y + 1) * image.height / out.height);
        // Keeps at least one source row in the band, so the division by `count` below can never be
        // by zero.
        yb = std::max(yb, ya + 1);
        std::fill(sums.begin(), sums.end(), 0);
        for (std::uint32_t sy = ya; sy < yb; ++sy) {
            const std::uint8_t* row = &image.pixels[static_cast<std::size_t>(sy) * image.width * 4];
            for (std::uint32_t x = 0; x < out.width; ++x) {
                const std::uint32_t xb = std::max(x0[x + 1], x0[x] + 1);
                std::uint64_t* s = &sums[static_cast<std::size_t>(x) * 4];
                for (std::uint32_t sx = x0[x]; sx < xb; ++sx) {
                    const std::uint8_t* p = row + static_cast<std::size_t>(sx) * 4;
                    s[0] += p[0];
                    s[1] += p[1];
                    s[2] += p[2];
                    s[3] += p[3];
                }
            }
        }
        for (std::uint32_t x = 0; x < out.width; ++x) {
            const std::uint64_t count =
                static_cast<std::uint64_t>(yb - ya) * (std::max(x0[x + 1], x0[x] + 1) - x0[x]);
            std::uint8_t* p = &out.pixels[(static_cast<std::size_t>(y) * out.width + x) * 4];
            const std::uint64_t* s = &sums[static_cast<std::size_t>(x) * 4];
            // Adding half the count rounds to nearest instead of down: values 10 and 11 sum to 21,
            // and (21 + 1) / 2 gives 11. An average of bytes never exceeds 255, so the cast loses
            // nothing.
            for (int c = 0; c < 4; ++c) p[c] = static_cast<std::uint8_t>((s[c] + count / 2) / count);
        }
    }
    return out;
}

namespace {

// libpng's write callback: the io pointer is the output string that encode_png registers with
// png_set_write_fn.
void png_append(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// libpng requires that its error handler does not return. The message is saved in encode_png's
// `failure` string before jumping back to its setjmp.
void png_fail(png_structp png, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = message != nullptr ? message : "error";
    png_longjmp(png, 1);
}

// Drops warnings; without a handler libpng would print them to standard error.
void png_quiet(png_structp, png_const_charp) {}

}  // namespace

core::Result<std::string> encode_png(const RgbaImage& image) {
    // A fast setting (one cheap filter, low zlib level): a thumbnail is shown once, and the default settings spend
    // ten times longer for a few percent of size.
    std::string out;
    std::string failure;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, png_fail, png_quiet);
    if (png == nullptr) return core::fail("Failed to encode PNG: out of memory");
    png_infop info = png_create_info_struct(png);
    // If the info structure could not be created, setjmp is not evaluated. Otherwise, a later
    // libpng error returns here a second time with a non-zero value, and the partly written output
    // is discarded.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        return core::fail("Failed to encode PNG: " + failure);
    }
    png_set_write_fn(png, &out, png_append, nullptr);
    // Matches the RgbaImage layout of 8 bits and four channels. libpng rejects a zero width or
    // height here, which ends in the failure branch above.
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, 2);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < image.height; ++y)
        png_write_row(png, const_cast<png_bytep>(&image.pixels[static_cast<std::size_t>(y) * image.width * 4]));
    // Writes the closing chunk; until then `out` is not a complete PNG.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Puts a fixed PNG prefix before the encoded bytes without checking them, so it expects data that
// is already PNG, such as the result of encode_png. Base64 makes the text about a third longer
// than the input.
std::string png_data_url(std::string_view png) { return "data:image/png;base64," + core::base64_encode(png); }

}  // namespace lumora::files
