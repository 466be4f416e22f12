// LineParser: splits a newline-delimited body (JSON lines and the like) into lines, whatever way its bytes were
// split into chunks. A line ends at LF; a CR right before the LF is dropped. The bytes of a line are kept as they
// came, so a UTF-8 sequence split across chunks comes out whole. A last line without LF is given by `finish`.
//
// Thread-safety: none; one parser per body, used by one thread at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace core::http {

class LineParser {
public:
    // Appends every line that `bytes` completes to `out` (without its line end).
    void feed(std::string_view bytes, std::vector<std::string>& out);
    // At the end of the body: appends the unterminated last line, if any.
    void finish(std::vector<std::string>& out);

private:
    std::string partial_line_;
};

}  // namespace core::http
