// LineParser: splits a newline-delimited body (JSON lines and the like) into lines, whatever way its bytes were
// split into chunks. A line ends at LF; a CR right before the LF is dropped. The bytes of a line are kept as they
// came, so a UTF-8 sequence split across chunks comes out whole. A last line without LF is given by `finish`.
//
// A line is bounded: one whose bytes before the LF pass `max_line_bytes` is an error (HttpErrorKind::TooLarge),
// reported as soon as the limit is passed, so a peer that never sends a line end cannot exhaust memory. The lines
// completed before it are still appended; after an error every call gives the same error and appends nothing.
//
// Thread-safety: none; one parser per body, used by one thread at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace core::http {

class LineParser {
public:
    static constexpr std::size_t default_max_line_bytes = std::size_t{16} << 20;

    explicit LineParser(std::size_t max_line_bytes = default_max_line_bytes) : max_line_bytes_(max_line_bytes) {}

    // Appends every line that `bytes` completes to `out` (without its line end).
    core::Result<void> feed(std::string_view bytes, std::vector<std::string>& out);
    // At the end of the body: appends the unterminated last line, if any.
    void finish(std::vector<std::string>& out);

private:
    core::Result<void> fail_line_too_long();

    std::size_t max_line_bytes_;
    std::string partial_line_;
    std::optional<core::Error> error_;
};

}  // namespace core::http
