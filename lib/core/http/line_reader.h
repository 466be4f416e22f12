// LineReader: the lines of a newline-delimited body (JSON lines and the like), pulled from a stream of byte chunks
// (usually a ResponseStream). Splitting follows LineParser: a last line without a line end is still a line.
// Errors of the source are passed on as they are.
//
// Thread-safety: one consumer at a time, like the source it owns.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/stream.h"
#include "core/http/line_parser.h"

namespace core::http {

class LineReader final : public core::Stream<std::string> {
public:
    explicit LineReader(std::unique_ptr<core::Stream<std::string>> source);

    core::Result<std::optional<std::string>> next(const CancellationToken& token) override;

private:
    std::unique_ptr<core::Stream<std::string>> source_;
    LineParser parser_;
    std::vector<std::string> ready_;
    std::size_t next_ready_ = 0;
    bool source_ended_ = false;
};

}  // namespace core::http
