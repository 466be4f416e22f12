/*
 * Decodes a BMP, ICO or TIFF picture in two passes: a small header reader for the format first
 * works out size and stored layout, then a GdkPixbuf loader of that same format decodes the
 * pixels. The header pass fills one HeaderFacts, which decides whether the picture is refused as
 * too large, whether an icon's PNG entry goes to the project's own codec instead, and whether the
 * alpha the loader returns is kept. Header fields are read through ByteReader, so a short file
 * gives absent values instead of reads past its end. The last step copies the loader's rows into
 * tightly packed RGBA, undoing premultiplied alpha for TIFF colours.
 */
#include "vision/pixbuf_decoder.h"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace lumora::vision {

namespace {

using files::SourceLayout;

// Little- or big-endian reads that never run past the end: a short header reads as absent.
struct ByteReader {
    std::string_view bytes;
    bool big_endian = false;

    std::optional<std::uint64_t> unsigned_at(std::uint64_t offset, unsigned width) const {
        // The offset is compared first because `bytes.size() - offset` would wrap round for an
        // offset past the end and let the read through.
        if (offset > bytes.size() || bytes.size() - offset < width) return std::nullopt;
        std::uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i) {
            // The most significant byte is taken first in either order: for the bytes 34 12, a
            // little-endian read of width 2 takes index 1 and then 0, giving 0x1234, while a
            // big-endian read gives 0x3412.
            const auto byte = static_cast<std::uint8_t>(bytes[offset + (big_endian ? i : width - 1 - i)]);
            value = (value << 8) | byte;
        }
        return value;
    }
    std::optional<std::uint32_t> u16(std::uint64_t offset) const {
        auto v = unsigned_at(offset, 2);
        return v ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*v)) : std::nullopt;
    }
    std::optional<std::uint32_t> u32(std::uint64_t offset) const {
        auto v = unsigned_at(offset, 4);
        return v ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*v)) : std::nullopt;
    }
    std::optional<std::int64_t> s32(std::uint64_t offset) const {
        auto v = u32(offset);
        // The cast to 32 bits restores the sign before the value is widened to 64, so callers can
        // take the absolute value even of the lowest 32-bit number without overflow.
        return v ? std::optional<std::int64_t>(static_cast<std::int32_t>(*v)) : std::nullopt;
    }
};

// What the header says before any pixel is decoded.
struct HeaderFacts {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    SourceLayout layout = SourceLayout::Rgb8;
    // An icon whose largest entry is stored as PNG: that entry's bytes (GdkPixbuf's icon loader does not read them).
    std::optional<std::string_view> png_entry;
};

// Offsets count from the start of the file: the 14-byte file header comes first, so the size field
// of the picture header is at 14 and the width at 18 in both header kinds.
core::Result<HeaderFacts> bmp_facts(std::string_view bytes) {
    const ByteReader r{bytes};
    const auto header_size = r.u32(14);
    if (!header_size) return core::fail("the BMP header is truncated");
    HeaderFacts facts;
    if (*header_size == 12) {  // OS/2 core header: 16-bit sizes, palette or 24-bit pixels only
        const auto w = r.u16(18), h = r.u16(20);
        if (!w || !h) return core::fail("the BMP header is truncated");
        facts.width = *w;
        facts.height = *h;
        return facts;
    }
    const auto w = r.s32(18), h = r.s32(22);
    const auto bits = r.u16(28), compression = r.u32(30);
    if (!w || !h || !bits || !compression) return core::fail("the BMP header is truncated");
    facts.width = static_cast<std::uint64_t>(std::abs(*w));
    // A negative height only marks rows stored from top to bottom: -20 means 20 rows.
    facts.height = static_cast<std::uint64_t>(std::abs(*h));
    // Run-length pictures may skip pixels, which then stay transparent; 16- and 32-bit pictures carry alpha
    // only through an alpha mask (in a V3+ header, or after the header with the alpha bit-fields compression).
    constexpr std::uint32_t kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;
    if (*compression == kRle8 || *compression == kRle4) {
        facts.layout = SourceLayout::Rgba8;
    } else if ((*bits == 16 || *bits == 32) &&
               ((*compression == kBitFields && *header_size >= 56) || *compression == kAlphaBitFields)) {
        // Offset 66 holds the alpha mask in both cases. A header of 56 bytes or more has it at its
        // own offset 52, and a 40-byte header is followed by the red, green and blue masks (12
        // bytes), which puts the alpha mask at 40 + 12 as well. A mask of zero or one cut off
        // means no alpha.
        if (r.u32(14 + 52).value_or(0) != 0) facts.layout = SourceLayout::Rgba8;
    }
    return facts;
}

// Walks the icon directory and keeps the entry with the largest area, taking each size from the
// stored picture itself rather than from the directory's own size fields.
core::Result<HeaderFacts> ico_facts(std::string_view bytes) {
    const ByteReader r{bytes};
    const auto count = r.u16(4);
    if (!count || *count == 0) return core::fail("the icon holds no picture");
    HeaderFacts facts;
    facts.layout = SourceLayout::Rgba8;  // icons always carry a transparency mask
    for (std::uint32_t i = 0; i < *count; ++i) {
        // The directory has a 6-byte head and 16 bytes per entry, so entry 1 starts at 22, with
        // its byte length at 30 and its picture offset at 34.
        const std::uint64_t entry = 6 + 16ull * i;
        const auto offset = r.u32(entry + 12);
        if (!offset) return core::fail("the icon directory is truncated");
        std::uint64_t w = 0, h = 0;
        // `substr` throws for a start past the end, so the offset is clamped; an entry that points
        // outside the file then gives an empty view and counts as not PNG.
        const auto stored = bytes.substr(std::min<std::size_t>(*offset, bytes.size()));
        const bool png = stored.starts_with("\x89PNG\r\n\x1a\n");
        if (png) {
            const ByteReader png{bytes, true};
            // A PNG has 8 signature bytes, then 4 of chunk length and 4 of chunk type, which puts
            // its big-endian width at 16 and its height at 20.
            w = png.u32(*offset + 16).value_or(0);
            h = png.u32(*offset + 20).value_or(0);
        } else {
            // A bitmap inside an icon has no 14-byte file header, so its width is 4 bytes in and
            // its height 8. The height covers both the colour and the mask rows: 64 there means a
            // picture 32 high.
            w = static_cast<std::uint64_t>(std::abs(r.s32(*offset + 4).value_or(0)));
            h = static_cast<std::uint64_t>(std::abs(r.s32(*offset + 8).value_or(0))) / 2;  // colour + mask rows
        }
        // One oversized entry ends the walk, whatever the other entries are: its size is returned
        // at once so that decode_with_pixbuf refuses the icon.
        if (w > files::kMaxPixels || h > files::kMaxPixels) return HeaderFacts{w, h, SourceLayout::Rgba8};
        // The comparison is strict, so the first of several equally large entries wins and an
        // unreadable one, with area 0, is never chosen. `png_entry` is cleared each time because a
        // larger bitmap may follow a PNG. The view kept there points into the caller's bytes.
        if (w * h > facts.width * facts.height) {
            facts.width = w;
            facts.height = h;
            facts.png_entry.reset();
            if (png) facts.png_entry = stored.substr(0, r.u32(entry + 8).value_or(0));
        }
    }
    return facts;
}

core::Result<HeaderFacts> tiff_facts(std::string_view bytes) {
    ByteReader r{bytes, bytes.starts_with("MM")};
    const auto magic = r.u16(2);
    if (!magic) return core::fail("the TIFF header is truncated");
    const bool big = *magic == 43;  // BigTIFF: 64-bit offsets and counts
    const auto ifd = big ? r.unsigned_at(8, 8) : r.unsigned_at(4, 4);
    // `value_or(0)` only lets this line run when the directory offset is absent; the next check
    // rejects that case.
    const auto entries = big ? r.unsigned_at(ifd.value_or(0), 8) : r.unsigned_at(ifd.value_or(0), 2);
    if (!ifd || !entries) return core::fail("the TIFF header is truncated");
    const unsigned entry_size = big ? 20 : 12, inline_size = big ? 8 : 4;
    const std::uint64_t first_entry = *ifd + (big ? 8 : 2);
    // Dividing the remaining bytes avoids a product that a huge 64-bit count could wrap. In a
    // 200-byte classic TIFF with its directory at 8, entries start at 10, so at most 190 / 12 = 15
    // are accepted.
    if (*entries > (bytes.size() - std::min<std::uint64_t>(first_entry, bytes.size())) / entry_size)
        return core::fail("the TIFF directory is truncated");

    // The first value of each tag this reader needs.
    std::uint64_t width = 0, height = 0, bits = 1, samples = 1, sample_format = 1;
    std::optional<std::uint64_t> photometric;
    for (std::uint64_t i = 0; i < *entries; ++i) {
        const std::uint64_t at = first_entry + i * entry_size;
        const auto tag = r.u16(at), type = r.u16(at + 2);
        const auto count = big ? r.unsigned_at(at + 4, 8) : r.unsigned_at(at + 4, 4);
        if (!tag || !type || !count || *count == 0) continue;
        // Only unsigned integer types are read: 3 is 16-bit, 4 is 32-bit, 16 is 64-bit and 1 is a
        // byte. Entries of other types are skipped, leaving the defaults above.
        const unsigned value_size = *type == 3 ? 2 : *type == 4 ? 4 : *type == 16 ? 8 : *type == 1 ? 1 : 0;
        if (value_size == 0) continue;
        const std::uint64_t value_at = at + (big ? 12 : 8);
        std::optional<std::uint64_t> value;
        // Values that fit sit in the entry itself, otherwise the field holds their offset. Three
        // 16-bit sample depths (8, 8, 8) exceed the 4 / 2 = 2 that fit in a classic entry, so the
        // first is fetched through the offset; BigTIFF has room for 8 / 2 = 4 and reads it in
        // place.
        if (*count <= inline_size / value_size) {
            value = r.unsigned_at(value_at, value_size);
        } else if (auto offset = r.unsigned_at(value_at, inline_size)) {
            value = r.unsigned_at(*offset, value_size);
        }
        if (!value) continue;
        switch (*tag) {
            case 256: width = *value; break;
            case 257: height = *value; break;
            case 258: bits = *value; break;
            case 262: photometric = *value; break;
            case 277: samples = *value; break;
            case 339: sample_format = *value; break;
            default: break;
        }
    }
    HeaderFacts facts{width, height, SourceLayout::Rgb8};
    const bool wide = bits == 16;
    const bool floating = bits == 32 && sample_format == 3;
    // Without a photometric tag, three or more samples are taken as RGB and fewer as grey. Kinds
    // other than 0, 1 and 2 keep the Rgb8 set above, so their alpha is not kept.
    const auto kind = photometric.value_or(samples >= 3 ? 2 : 1);
    if (kind == 0 || kind == 1) {  // grey, white or black is zero
        const bool alpha = samples >= 2;
        facts.layout = wide ? (alpha ? SourceLayout::GreyAlpha16 : SourceLayout::Grey16)
                            : (alpha ? SourceLayout::GreyAlpha8 : SourceLayout::Grey8);
    } else if (kind == 2) {  // RGB
        const bool alpha = samples >= 4;
        facts.layout = floating ? (alpha ? SourceLayout::RgbaF32 : SourceLayout::RgbF32)
                       : wide   ? (alpha ? SourceLayout::Rgba16 : SourceLayout::Rgb16)
                                : (alpha ? SourceLayout::Rgba8 : SourceLayout::Rgb8);
    }
    return facts;
}

// Decides whether decoded alpha survives: a layout not listed here comes out fully opaque, so a
// new layout with alpha must be added.
bool layout_has_alpha(SourceLayout layout) {
    return layout == SourceLayout::GreyAlpha8 || layout == SourceLayout::Rgba8 ||
           layout == SourceLayout::GreyAlpha16 || layout == SourceLayout::Rgba16 || layout == SourceLayout::RgbaF32;
}

struct GObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorRelease {
    void operator()(GError* error) const { g_error_free(error); }
};

// Takes ownership of `error` and frees it once the message is copied; the caller must not use the
// pointer afterwards. A null error gives the fallback.
std::string take_message(GError* error, std::string_view fallback) {
    if (!error) return std::string(fallback);
    std::unique_ptr<GError, GErrorRelease> owned(error);
    return owned->message ? std::string(owned->message) : std::string(fallback);
}

}  // namespace

std::string_view pixbuf_format_for_extension(std::string_view lower_extension) {
    if (lower_extension == "bmp") return "bmp";
    if (lower_extension == "ico") return "ico";
    if (lower_extension == "tiff" || lower_extension == "tif") return "tiff";
    return {};
}

bool looks_like_pixbuf_format(std::string_view bytes, std::string_view format) {
    using namespace std::string_view_literals;
    if (format == "bmp") return bytes.starts_with("BM");
    // The `sv` suffix keeps the zero bytes in the signature. A plain literal would end at its
    // first zero, leaving nothing to compare, and every file would pass as an icon.
    if (format == "ico") return bytes.starts_with("\0\0\1\0"sv);
    if (format == "tiff") {
        // Both byte orders are accepted with version 42 ('*') and with 43 ('+'), the value by
        // which tiff_facts recognises BigTIFF.
        return bytes.starts_with("II*\0"sv) || bytes.starts_with("MM\0*"sv) || bytes.starts_with("II+\0"sv) ||
               bytes.starts_with("MM\0+"sv);
    }
    return false;
}

core::Result<files::RgbaImage> decode_with_pixbuf(std::string_view bytes, std::string_view format) {
    if (!looks_like_pixbuf_format(bytes, format))
        return core::fail(fmt::format("the content is not a valid {} image", format));
    // The signature check has already turned away unknown format names, so the last branch is
    // reached for "tiff" alone.
    const auto facts = TRY(format == "bmp"   ? bmp_facts(bytes)
                           : format == "ico" ? ico_facts(bytes)
                                             : tiff_facts(bytes));
    // Each side is checked before the product because a TIFF can state 64-bit sides, whose product
    // could wrap round to a small number.
    if (facts.width > files::kMaxPixels || facts.height > files::kMaxPixels ||
        facts.width * facts.height > files::kMaxPixels)
        return core::fail(fmt::format("the image is too large ({}×{} pixels)", facts.width, facts.height));
    if (facts.png_entry) return files::decode_image(*facts.png_entry);

    GError* error = nullptr;
    // The loader needs a zero-terminated name, which a string_view does not promise.
    const std::string type(format);
    std::unique_ptr<GdkPixbufLoader, GObjectRelease> loader(gdk_pixbuf_loader_new_with_type(type.c_str(), &error));
    if (!loader) return core::fail(take_message(error, fmt::format("no {} loader is installed", format)));
    const bool written =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
    if (!written) {
        // The close gets no error slot, so `error` still holds the reason the write failed.
        gdk_pixbuf_loader_close(loader.get(), nullptr);
        return core::fail(take_message(error, "the image could not be decoded"));
    }
    // Closing tells the loader that no more bytes will come, so an incomplete picture is reported
    // here. The pixbuf is fetched only after this succeeds.
    if (!gdk_pixbuf_loader_close(loader.get(), &error)) return core::fail(take_message(error, "the image is truncated"));
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
    if (!pixbuf) return core::fail("the image could not be decoded");
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
        return core::fail("the decoder returned an unexpected pixel format");

    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    if (width <= 0 || height <= 0 || (channels != 3 && channels != 4))
        return core::fail("the decoder returned an unexpected pixel format");
    // The limit is applied again to the size the loader really produced, which may differ from
    // what the header reader found.
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > files::kMaxPixels)
        return core::fail(fmt::format("the image is too large ({}×{} pixels)", width, height));
    const guchar* source = gdk_pixbuf_read_pixels(pixbuf);
    const bool keep_alpha = channels == 4 && layout_has_alpha(facts.layout);
    // libtiff's RGBA reading hands translucent RGB colours multiplied by their alpha (grey ones and the other
    // loaders' colours are left as stored).
    const bool premultiplied = keep_alpha && format == "tiff" &&
                               (facts.layout == SourceLayout::Rgba8 || facts.layout == SourceLayout::Rgba16 ||
                                facts.layout == SourceLayout::RgbaF32);

    files::RgbaImage out;
    out.width = static_cast<std::uint32_t>(width);
    out.height = static_cast<std::uint32_t>(height);
    out.source_layout = facts.layout;
    out.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int y = 0; y < height; ++y) {
        // Rows may be padded, so they are found by `stride` and not by width: an RGB row of 3
        // pixels has 9 bytes but may take 12, putting row 2 at 24. The target has no padding.
        const guchar* row = source + static_cast<std::ptrdiff_t>(y) * stride;
        std::uint8_t* target = out.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
        for (int x = 0; x < width; ++x) {
            const guchar* pixel = row + static_cast<std::ptrdiff_t>(x) * channels;
            std::memcpy(target + x * 4, pixel, 3);
            // `pixel[3]` exists only in four-channel pictures; `keep_alpha` and `premultiplied`
            // both imply four channels and are tested before it is read.
            target[x * 4 + 3] = keep_alpha ? pixel[3] : 255;
            // Divides the alpha back out with rounding: a stored 100 at alpha 128 becomes (25500 +
            // 64) / 128 = 199. A colour above its alpha, such as 130 at 128, would give 259 and is
            // capped at 255. Alpha 0 has no colour to recover and gives black, which also avoids
            // dividing by zero; alpha 255 needs no change.
            if (premultiplied && pixel[3] != 255) {
                const unsigned alpha = pixel[3];
                for (int c = 0; c < 3; ++c)
                    target[x * 4 + c] = alpha == 0 ? 0
                                                   : static_cast<std::uint8_t>(
                                                         std::min(255u, (pixel[c] * 255u + alpha / 2) / alpha));
            }
        }
    }
    return out;
}

}  // namespace lumora::vision
