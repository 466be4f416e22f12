#include "extract/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "core/text/utf8.h"
#include "extract/extract_error.h"

namespace lumora::extract {

namespace {

// Windows-1252 bytes 0x80-0x9F; 0 marks the five unassigned ones, read as their C1 code points.
constexpr std::array<char16_t, 32> cp1252_high = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::string system_message(int error) { return std::strerror(error); }

std::string decode_utf16(std::string_view bytes, bool big_endian) {
    std::string out;
    out.reserve(bytes.size());
    auto unit = [&](std::size_t i) -> char16_t {
        auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return big_endian ? static_cast<char16_t>(a << 8 | b) : static_cast<char16_t>(b << 8 | a);
    };
    std::size_t i = 0;
    while (i + 1 < bytes.size()) {
        char16_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < bytes.size()) {
            char16_t low = unit(i);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                i += 2;
                core::append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
                continue;
            }
        }
        core::append_utf8(out, u);  // a lone surrogate comes out as U+FFFD
    }
    if (i < bytes.size()) core::append_utf8(out, core::replacement_character);
    return out;
}

}  // namespace

core::Result<std::string> read_file_bytes(const std::filesystem::path& path, std::uint64_t max_bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return core::fail(make_error(ExtractError::Io, system_message(errno)));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int error = errno;
        ::close(fd);
        return core::fail(make_error(ExtractError::Io, system_message(error)));
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        return core::fail(make_error(ExtractError::Io, system_message(EISDIR)));
    }
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
        ::close(fd);
        return core::fail(make_error(ExtractError::TooLarge, "El archivo es demasiado grande para extraer su texto"));
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        auto n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            ::close(fd);
            return core::fail(make_error(ExtractError::Io, system_message(error)));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > max_bytes) {  // the file grew while being read
            ::close(fd);
            return core::fail(make_error(ExtractError::TooLarge, "El archivo es demasiado grande para extraer su texto"));
        }
    }
    ::close(fd);
    return bytes;
}

core::Result<std::string> decode_text(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    else if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
    else if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
    if (core::is_valid_utf8(bytes)) return std::string(bytes);
    if (bytes.find('\0') != std::string_view::npos)
        return core::fail(make_error(ExtractError::InvalidText, "stream did not contain valid UTF-8"));
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (unsigned char c : bytes) {
        if (c >= 0x80 && c <= 0x9F) {
            char16_t mapped = cp1252_high[c - 0x80];
            core::append_utf8(out, mapped ? mapped : c);
        } else {
            core::append_utf8(out, c);
        }
    }
    return out;
}

core::Result<std::string> read_text_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    auto bytes = TRY(read_file_bytes(path, max_bytes));
    return decode_text(bytes);
}

}  // namespace lumora::extract
