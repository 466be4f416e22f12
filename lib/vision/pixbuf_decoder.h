// Decoding of the picture formats our own codec does not read (BMP, ICO, TIFF) through GdkPixbuf's loaders, which
// the desktop already ships. The loader is chosen by the expected format, never sniffed, so a file whose content is
// of another kind (an SVG renamed .bmp, say) fails instead of reaching another loader. The picture's size is read
// from its header and refused above `files::kMaxPixels` before any pixel is decoded; the stored layout (grey,
// alpha, 16-bit, float) is read from the header too, since the loaders widen every picture to 8-bit RGB(A).
//
// Thread-safety: pure functions over their inputs; GdkPixbuf loaders may run on several threads at once.
#pragma once

#include <string_view>

#include "core/error.h"
#include "files/image_codec.h"

namespace lumora::vision {

// "bmp", "ico" or "tiff" for a lower-case extension this decoder reads ("tif" included); empty otherwise.
std::string_view pixbuf_format_for_extension(std::string_view lower_extension);

// Whether the bytes start like a file of `format` ("bmp", "ico", "tiff").
bool looks_like_pixbuf_format(std::string_view bytes, std::string_view format);

// The picture as 8-bit RGBA with the layout it was stored in. `format` is one of the names above.
core::Result<files::RgbaImage> decode_with_pixbuf(std::string_view bytes, std::string_view format);

}  // namespace lumora::vision
