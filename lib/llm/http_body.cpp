#include "llm/http_body.h"

#include <algorithm>
#include <vector>

namespace lumora::llm {

core::Result<std::string> read_error_body(core::http::ResponseStream& stream, const core::CancellationToken& token) {
    // Collected as bytes first: g++ 12 at -O2 mistakes appends to a short string for an overflow (-Warray-bounds).
    std::vector<char> body;
    while (true) {
        auto chunk = stream.next(token);
        if (!chunk) return std::unexpected(chunk.error());
        if (!chunk->has_value()) break;
        const std::string& bytes = **chunk;
        const std::size_t take = std::min(max_error_body_bytes - body.size(), bytes.size());
        body.insert(body.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        if (body.size() >= max_error_body_bytes) break;
    }
    return std::string(body.begin(), body.end());
}

}  // namespace lumora::llm
