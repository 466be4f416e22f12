/*
 * Hashes a file in pieces and compares the digest with an expected one. verify_checksum gets its
 * value from calculate_sha256 and keeps two outcomes apart: a digest that differs is false, while
 * a file that cannot be read is an error.
 */
#include "downloads/checksum.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "core/codec/hex.h"
#include "core/codec/sha256.h"
#include "core/fs/os_error.h"
#include "core/fs/own_file.h"
#include "core/fs/unique_fd.h"
#include "core/text/case_mapping.h"
#include "log/logger.h"

namespace lumora::downloads {

namespace {

constexpr std::string_view checksum_log = "checksum";

}  // namespace

core::Result<std::string> calculate_sha256(const std::filesystem::path& path) {
    log::debug(checksum_log, fmt::format("Calculating SHA256 for: {}", path.string()));
    // The file just downloaded into a folder of our own: never read through a link or a FIFO put in its place.
    auto opened = core::open_own_file_for_reading(path);
    if (!opened) {
        return core::fail(
            core::Error("Failed to open file for checksum calculation").with_cause(std::move(opened.error())));
    }
    const core::UniqueFd fd = std::move(*opened);
    core::Sha256 hash;
    std::array<char, 8192> buffer{};
    while (true) {
        // A read may return fewer bytes than the buffer holds, so only `n` of them are hashed. A
        // file of 20000 bytes can arrive as 8192, 8192 and 3616, followed by 0 for the end.
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            // A signal interrupted the read before any byte arrived, so nothing is lost by reading
            // again.
            if (errno == EINTR) continue;
            return core::fail(core::Error("Failed to read file for checksum calculation").with_cause(core::os_error(errno)));
        }
        if (n == 0) break;
        hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    std::string digest = core::hex_encode(hash.finish());
    log::debug(checksum_log, fmt::format("SHA256 calculated: {}", digest));
    return digest;
}

core::Result<bool> verify_checksum(const std::filesystem::path& path, std::string_view expected) {
    log::info(checksum_log, fmt::format("Verifying checksum for: {}", path.string()));
    const std::string actual = TRY(calculate_sha256(path));
    // Only the expected text needs lowering, because the computed digest is already in lower case.
    const std::string wanted = core::ascii_lower(expected);
    if (wanted == actual) {
        log::info(checksum_log, "Checksum verification passed");
        return true;
    }
    log::error(checksum_log, fmt::format("Checksum mismatch! Expected: {}, Got: {}", wanted, actual));
    return false;
}

}  // namespace lumora::downloads
