// LineReader: the lines of a newline-delimited body (JSON lines and the like), pulled from a stream of byte chunks
// (usually a ResponseStream). Splitting follows LineParser: a last line without a line end is still a line, and a
// line longer than `max_line_bytes` is an error (HttpErrorKind::TooLarge) once the lines before it were read.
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
    explicit LineReader(std::unique_ptr<core::Stream<std::string>> source,
                        std::size_t max_line_bytes = LineParser::default_max_line_bytes);

    core::Result<std::optional<std::string>> next(const CancellationToken& token) override;

private:
    std::unique_ptr<core::Stream<std::string>> source_;
    LineParser parser_;
    std::vector<std::string> ready_;
    std::size_t next_ready_ = 0;
    bool source_ended_ = false;
    std::optional<core::Error> error_;  // of the parser, given once the lines before it are read
};

}  // namespace core::http
