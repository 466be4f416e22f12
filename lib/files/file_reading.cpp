/*
 * Reads whole files into memory under a byte limit and picks the size limit for extraction copies.
 * Both read_whole_file overloads test the known size first, read through the shared loop, then
 * test the length that arrived, because the file may have grown in between. The path overload
 * opens and closes its own descriptor, while the other borrows the caller's.
 */
#include "files/file_reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/fs/os_error.h"
#include "core/fs/unique_fd.h"
#include "core/text/case_mapping.h"
#include "extract/extraction_limits.h"

namespace lumora::files {

namespace {

// Reads the file behind `fd` from its start; `max_bytes` + 1 bytes at most, so a caller can tell "more".
core::Result<std::string> read_from_start(int fd, std::uint64_t max_bytes, std::uint64_t expected) {
    std::string out;
    // `expected` only sizes the buffer, capped by the limit; the loop itself runs until end of
    // file, so a wrong size does no harm.
    out.reserve(static_cast<std::size_t>(std::min(expected, max_bytes)));
    char buffer[65536];
    std::uint64_t offset = 0;
    for (;;) {
        // pread takes an explicit offset and leaves the descriptor's own position alone, so the
        // same opened file can be read again.
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(core::os_error(errno));
        }
        if (n == 0) break;
        offset += static_cast<std::uint64_t>(n);
        out.append(buffer, static_cast<std::size_t>(n));
        // Stops after the first block that passes the limit. The result may then be longer than
        // max_bytes by up to one buffer, and both callers refuse it by comparing its size.
        if (out.size() > max_bytes) break;
    }
    return out;
}

}  // namespace

core::Result<std::uint64_t> file_size_or_error(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(core::os_error(errno));
    return static_cast<std::uint64_t>(info.st_size);
}

core::Result<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                          std::string_view too_large) {
    core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(core::os_error(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(core::os_error(errno));
    // Opening a directory read-only succeeds, so it is refused here, before its size is compared
    // with the limit.
    if (S_ISDIR(info.st_mode)) return std::unexpected(core::os_error(EISDIR));
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return core::fail(std::string(too_large));
    auto out = read_from_start(fd.get(), max_bytes, static_cast<std::uint64_t>(info.st_size));
    if (out && out->size() > max_bytes) return core::fail(std::string(too_large));
    return out;
}

core::Result<std::string> read_whole_file(const paths::OpenedFile& file, std::uint64_t max_bytes,
                                          std::string_view too_large) {
    // A file of exactly max_bytes is accepted, both here and after reading.
    if (file.size > max_bytes) return core::fail(std::string(too_large));
    auto out = read_from_start(file.fd.get(), max_bytes, file.size);
    if (out && out->size() > max_bytes) return core::fail(std::string(too_large));
    return out;
}

// `extension` is expected without its dot, and case does not matter: "PDF" gets the PDF limit. Any
// unlisted extension, including an empty one, gets the text limit.
std::uint64_t extraction_copy_limit(std::string_view extension) {
    const extract::ExtractionLimits limits;
    const std::string ext = core::to_lower(extension);
    if (ext == "pdf") return limits.max_pdf_bytes;
    for (std::string_view package : {"docx", "pptx", "xlsx", "xlsm", "xlsb", "xls", "ods", "doc", "ppt", "odt", "odp"})
        if (ext == package) return limits.max_package_bytes;
    return limits.max_text_bytes;
}

}  // namespace lumora::files
