/*
 * Converts embedding vectors to and from their stored byte form by plain memory copy, and writes
 * them as JSON text; no function here checks the vector's dimension, so callers compare sizes
 * themselves.
 */
#include "store/vector_codec.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstring>

namespace lumora::store {

// The copies below keep the host's byte order, so a big-endian build would write blobs that break
// the stored format.
static_assert(std::endian::native == std::endian::little, "vector blobs are copied as little-endian floats");

Blob vector_to_blob(std::span<const float> vector) {
    Blob blob(vector.size() * sizeof(float));
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!vector.empty()) {
        std::memcpy(blob.data(), vector.data(), blob.size());
    }
    return blob;
}

std::optional<std::vector<float>> vector_from_blob(std::span<const std::uint8_t> blob) {
    // A 10-byte blob leaves 2 bytes over and gives nothing; an empty blob passes and gives an
    // empty vector.
    if (blob.size() % sizeof(float) != 0) {
        return std::nullopt;
    }
    // Copying into real floats avoids reading through a cast pointer, as the blob's bytes need not
    // be aligned for float.
    std::vector<float> vector(blob.size() / sizeof(float));
    if (!blob.empty()) {
        std::memcpy(vector.data(), blob.data(), blob.size());
    }
    return vector;
}

std::string vector_to_json(std::span<const float> vector) {
    std::string text = "[";
    for (std::size_t i = 0; i < vector.size(); ++i) {
        // The comma goes before each value but the first: 0.5 and NaN give [0.5,null], and an
        // empty span gives [].
        if (i != 0) {
            text += ',';
        }
        if (std::isfinite(vector[i])) {
            fmt::format_to(std::back_inserter(text), "{}", vector[i]);
        } else {
            text += "null";  // JSON has no NaN or infinity; sqlite-vec refuses the vector rather than store it
        }
    }
    text += ']';
    return text;
}

}  // namespace lumora::store
