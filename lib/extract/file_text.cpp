#include "extract/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iconv.h>
#include <uchardet.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "core/text/utf8.h"
#include "extract/extract_error.h"

namespace lumora::extract {

namespace {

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


// `bytes` converted from `encoding` to UTF-8 by iconv; absent when iconv does not know the encoding or a byte
// sequence is not valid in it (no lossy replacement: garbage is worse than an honest error).
std::optional<std::string> convert(std::string_view bytes, const std::string& encoding) {
    iconv_t cd = ::iconv_open("UTF-8", encoding.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::unique_ptr<void, int (*)(iconv_t)> closer(cd, ::iconv_close);
    std::string out(bytes.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    std::size_t written = 0;
    while (in_left > 0) {
        char* at = out.data() + written;
        std::size_t out_left = out.size() - written;
        auto result = ::iconv(cd, &in, &in_left, &at, &out_left);
        written = out.size() - out_left;
        if (result != static_cast<std::size_t>(-1)) break;
        if (errno != E2BIG) return std::nullopt;  // EILSEQ or a sequence cut at the end (EINVAL)
        out.resize(out.size() * 2);
    }
    out.resize(written);
    if (!core::is_valid_utf8(out)) return std::nullopt;
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The iconv name for an encoding label. As browsers do, Latin-1 and ASCII labels mean Windows-1252, its superset.
std::string iconv_name(std::string label) {
    label = ascii_lower(label);
    if (label == "iso-8859-1" || label == "iso8859-1" || label == "latin1" || label == "latin-1" ||
        label == "us-ascii" || label == "ascii" || label == "l1" || label == "cp819")
        return "WINDOWS-1252";
    if (label == "x-sjis" || label == "shift-jis" || label == "sjis" || label == "ms_kanji") return "SHIFT_JIS";
    return label;
}

bool is_utf8_label(std::string_view label) { return label == "utf-8" || label == "utf8"; }

std::string detected_charset(std::string_view bytes) {
    uchardet_t detector = ::uchardet_new();
    if (!detector) return {};
    std::string charset;
    if (::uchardet_handle_data(detector, bytes.data(), bytes.size()) == 0) {
        ::uchardet_data_end(detector);
        if (const char* name = ::uchardet_get_charset(detector)) charset = name;
    }
    ::uchardet_delete(detector);
    return charset;
}

core::Error not_text() { return not_readable_text("stream did not contain valid UTF-8"); }

}  // namespace

core::Result<std::string> read_file_bytes(const std::filesystem::path& path, std::uint64_t max_bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return core::fail(unreadable_file(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int error = errno;
        ::close(fd);
        return core::fail(unreadable_file(error));
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        return core::fail(unreadable_file(EISDIR));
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
            return core::fail(unreadable_file(error));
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

std::string declared_charset(std::string_view bytes) {
    auto head = ascii_lower(bytes.substr(0, 1024));
    std::size_t at = std::string::npos;
    if (head.starts_with("<?xml")) {
        auto close = head.find("?>");
        auto key = head.find("encoding");
        if (key != std::string::npos && key < close) at = head.find('=', key);
    } else {
        for (auto meta = head.find("<meta"); meta != std::string::npos; meta = head.find("<meta", meta + 5)) {
            auto close = head.find('>', meta);
            auto key = head.find("charset", meta);
            if (key != std::string::npos && key < close) {
                at = head.find('=', key);
                break;
            }
        }
    }
    if (at == std::string::npos) return {};
    ++at;
    while (at < head.size() && (head[at] == ' ' || head[at] == '"' || head[at] == '\'')) ++at;
    std::string label;
    while (at < head.size()) {
        char c = head[at++];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':'))
            break;
        label += c;
    }
    return label;
}

core::Result<std::string> decode_text(std::string_view bytes, TextKind kind) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
        if (core::is_valid_utf8(bytes)) return std::string(bytes);
        return core::fail(not_text());
    }
    if (bytes.starts_with(std::string_view("\xFF\xFE\0\0", 4))) {
        if (auto text = convert(bytes.substr(4), "UTF-32LE")) return std::move(*text);
        return core::fail(not_text());
    }
    if (bytes.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
        if (auto text = convert(bytes.substr(4), "UTF-32BE")) return std::move(*text);
        return core::fail(not_text());
    }
    if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
    if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
    if (kind == TextKind::Markup) {
        // A declaration that does not fit the bytes is ignored (pages often claim Latin-1 and hold UTF-8).
        auto label = declared_charset(bytes);
        if (!label.empty() && !is_utf8_label(label) && !core::is_valid_utf8(bytes))
            if (auto text = convert(bytes, iconv_name(label))) return std::move(*text);
    }
    if (core::is_valid_utf8(bytes)) return std::string(bytes);
    // NUL bytes without a UTF-16/32 mark: a binary file, whatever a detector might guess.
    if (bytes.find('\0') != std::string_view::npos) return core::fail(not_text());
    auto charset = detected_charset(bytes);
    if (charset.empty() || charset == "ASCII" || is_utf8_label(ascii_lower(charset))) return core::fail(not_text());
    if (auto text = convert(bytes, iconv_name(charset))) return std::move(*text);
    // Windows-1252 leaves five bytes unassigned; the detector's guess of Latin-1 then reads them as ISO-8859-1.
    if (auto text = convert(bytes, charset)) return std::move(*text);
    return core::fail(not_text());
}

core::Result<std::string> read_text_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                         TextKind kind) {
    auto bytes = TRY(read_file_bytes(path, max_bytes));
    return decode_text(bytes, kind);
}

}  // namespace lumora::extract
