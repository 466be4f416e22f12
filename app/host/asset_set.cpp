#include "host/asset_set.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace lumora::host {

const AssetEntry* AssetSet::find(std::string_view key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return std::string_view(e.key) < k; });
    if (it == entries_.end() || std::string_view(it->key) != key) return nullptr;
    return &*it;
}

std::optional<std::string> AssetSet::get(std::string_view key) const {
    const AssetEntry* e = find(key);
    if (e == nullptr) return std::nullopt;
    return brotli_decompress({reinterpret_cast<const char*>(blob_) + e->offset, e->length});
}

std::optional<std::string_view> AssetSet::stored(std::string_view key) const {
    const AssetEntry* e = find(key);
    if (e == nullptr) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(blob_) + e->offset, e->length);
}

std::optional<std::string> brotli_decompress(std::string_view stream) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::string out;
    // Text assets compress about fourfold; start there and grow by doubling.
    out.resize(std::max<std::size_t>(stream.size() * 4, 4096));
    std::size_t avail_in = stream.size();
    auto next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
    std::size_t produced = 0;
    for (;;) {
        std::size_t avail_out = out.size() - produced;
        auto next_out = reinterpret_cast<std::uint8_t*>(out.data()) + produced;
        BrotliDecoderResult r =
            BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        produced = out.size() - avail_out;
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            if (avail_in != 0) return std::nullopt;  // bytes after the end of the stream
            out.resize(produced);
            return out;
        }
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            out.resize(out.size() * 2);
            continue;
        }
        return std::nullopt;  // damaged, or the input ended before the stream did
    }
}

}  // namespace lumora::host
