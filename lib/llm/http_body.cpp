#include "llm/http_body.h"

namespace lumora::llm {

core::Result<std::string> read_error_body(core::http::ResponseStream& stream, const core::CancellationToken& token) {
    std::string body;
    while (true) {
        auto chunk = TRY(stream.next(token));
        if (!chunk) return body;
        const std::size_t room = max_error_body_bytes - body.size();
        body.append(*chunk, 0, std::min(room, chunk->size()));
        if (body.size() >= max_error_body_bytes) return body;
    }
}

}  // namespace lumora::llm
