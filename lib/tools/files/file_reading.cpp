// read_file: one file's text from the index's extraction, from disk, or from the indexed OneDrive text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/json/json_value.h"
#include "core/text/case_mapping.h"
#include "core/text/utf8.h"
#include "extract/extracted_document.h"
#include "log/logger.h"
#include "log/text_paging.h"
#include "paths/opened_copy.h"
#include "store/file_queries.h"
#include "tools/files/files_helpers.h"
#include "tools/files/files_service.h"

namespace lumora::tools::files {

namespace {

constexpr std::string_view kReadModule = "files_tool";
// Marks "no limit". extract_by_id tests for this exact value, and as a window it is larger than
// any text, so the text is not cut.
constexpr std::uint64_t kNoCap = std::numeric_limits<std::uint64_t>::max();

// For log lines only: a value of 5 prints as "Some(5)" and an absent one as "None".
template <class T>
std::string debug_optional(const std::optional<T>& value) {
    return value ? fmt::format("Some({})", *value) : std::string("None");
}

// What the request asks for, worked out once.
struct ReadSettings {
    std::string segment;
    std::optional<std::int32_t> page;
    std::uint64_t max_chars = 0;  // a negative request means no cap
    // One-based and inclusive, as select_lines reads them; either may be given alone.
    std::optional<std::int32_t> line_start, line_end;
    bool with_line_numbers = false;
    bool line_mode = false;
    bool pagination = false;
    // Start and window are counted in characters and apply only outside line mode.
    std::uint64_t start = 0;
    std::uint64_t window = 0;
};

// Turns the request's optional fields into definite values, so the later steps need not know the
// defaults. The window comes from offset and limit when either is given, and otherwise from
// max_chars.
ReadSettings settings_of(const ReadFileRequest& r) {
    ReadSettings s;
    s.segment = r.segment.value_or("auto");
    s.page = r.page;
    const std::int64_t max_chars = r.max_chars.value_or(80000);
    // The sign is tested before the cast, which would otherwise turn -5 into an odd huge cap. Zero
    // stays zero and gives an empty window.
    s.max_chars = max_chars < 0 ? kNoCap : static_cast<std::uint64_t>(max_chars);
    s.line_start = r.line_start;
    s.line_end = r.line_end;
    s.with_line_numbers = r.with_line_numbers.value_or(false);
    // Asking for line numbers alone is enough to enter line mode; with no range given, the whole
    // text comes back numbered.
    s.line_mode = r.line_start || r.line_end || s.with_line_numbers;
    s.pagination = r.offset || r.limit;
    if (s.pagination) {
        s.start = r.offset && *r.offset > 0 ? static_cast<std::uint64_t>(*r.offset) : 0;
        // A limit of 500 gives a window of 500, a limit of 0 or less gives 0, and an offset
        // without a limit gives 8000. max_chars has no say in this case.
        s.window = r.limit ? (*r.limit < 1 ? 0 : static_cast<std::uint64_t>(*r.limit)) : 8000;
    } else {
        s.window = s.max_chars;
    }
    return s;
}

// The lines are views into `text`, which must outlive them. A final newline adds no empty line:
// "a\r\nb\n" gives "a" and "b", while "a\n\nb" keeps the empty one in the middle. Empty text gives
// no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        std::string_view line = text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // The last line has no newline. Without this break, npos + 1 would wrap to 0 and the loop
        // would start over without end.
        if (end == std::string_view::npos) break;
        begin = end + 1;
    }
    return lines;
}

}  // namespace

// The selected lines, numbered when asked; a range whose start lies after its end is empty.
std::string select_lines(std::string_view text, std::optional<std::int32_t> line_start,
                         std::optional<std::int32_t> line_end, bool with_line_numbers) {
    const auto lines = split_lines(text);
    const std::size_t count = lines.size();
    std::size_t first = line_start ? static_cast<std::size_t>(std::max(*line_start, 1) - 1) : 0;
    first = std::min(first, count);
    // An end of 0 or less is raised to 1, so such a range can still yield the first line.
    const std::size_t end = line_end ? std::min(count, static_cast<std::size_t>(std::max(*line_end, 1))) : count;
    std::string out;
    for (std::size_t i = first; i < end; ++i) {
        // The separator goes before every line but the first, so the result has no trailing
        // newline.
        if (i > first) out += '\n';
        if (with_line_numbers) out += fmt::format("{:>4}: ", i + 1);
        out += lines[i];
    }
    return out;
}

namespace {

// What build_text_response hands to content_response. `message` and `next_read` stay empty when
// there is nothing to continue, and in line mode.
struct TextAnswer {
    std::string content;
    std::uint64_t total_chars = 0;
    std::uint64_t returned_chars = 0;
    bool truncated = false;
    std::optional<std::string> message;
    std::optional<NextRead> next_read;
};

TextAnswer build_text_response(std::string_view text, const ReadSettings& s) {
    TextAnswer a;
    // Line mode wins over offset, limit and max_chars: the selected lines come back uncut and are
    // never marked as truncated. The returned count includes any line number prefixes, while the
    // total counts the plain text.
    if (s.line_mode) {
        a.content = select_lines(text, s.line_start, s.line_end, s.with_line_numbers);
        a.total_chars = core::char_count(text);
        a.returned_chars = core::char_count(a.content);
        return a;
    }
    CharPage page = paginate_chars(text, CharWindow{s.start, s.window}, s.window);
    a.content = std::move(page.content);
    a.total_chars = page.total_chars;
    a.returned_chars = page.returned_chars;
    // Truncated means that text remains after this window, so the last page of a paged read is not
    // marked.
    a.truncated = page.has_more;
    a.message = std::move(page.continuation_hint);
    a.next_read = page.next_read;
    return a;
}

core::Json segments_json(const std::vector<std::string>& names) {
    core::Json out = core::Json::array();
    for (const auto& n : names) out.push_back(n);
    return out;
}

// The single shape for all successful reads. The page fields and the truncation message are null
// when they do not apply, whereas next_read is left out altogether, so a reader must test whether
// that key is there.
std::string content_response(std::int64_t file_id, std::string_view name, std::string_view path,
                             std::string_view segment, TextAnswer answer, const std::vector<std::string>& segments,
                             std::optional<std::int32_t> total_pages = std::nullopt,
                             std::optional<std::int32_t> current_page = std::nullopt,
                             std::optional<std::uint64_t> total_override = std::nullopt) {
    core::Json info = core::Json::object();
    info["total_pages"] = total_pages ? core::Json(*total_pages) : core::Json(nullptr);
    info["current_page"] = current_page ? core::Json(*current_page) : core::Json(nullptr);
    info["total_chars"] = total_override.value_or(answer.total_chars);
    info["returned_chars"] = answer.returned_chars;
    info["available_segments"] = segments_json(segments);
    core::Json out = core::Json::object();
    out["file_id"] = file_id;
    out["file_name"] = std::string(name);
    out["file_path"] = std::string(path);
    out["content"] = std::move(answer.content);
    out["segment"] = std::string(segment);
    out["segment_info"] = std::move(info);
    out["truncated"] = answer.truncated;
    out["truncation_message"] = answer.message ? core::Json(*answer.message) : core::Json(nullptr);
    if (answer.next_read) {
        core::Json next = core::Json::object();
        next["offset"] = answer.next_read->offset;
        next["limit"] = answer.next_read->limit;
        next["remaining_chars"] = answer.next_read->remaining_chars;
        out["next_read"] = std::move(next);
    }
    return write_record_answer(out);
}

// The segments offered for any text read whole. Segment starts from this list and adds "page" for
// the types that have pages.
const std::vector<std::string> kWholeTextSegments = {"full", "start", "end"};

// Returns the message that sends the caller to another tool, or nothing when the read may go on.
// The comparison is exact, so the extension must come in lower case and without its dot.
std::optional<std::string> redirect_text(std::string_view ext, std::string_view path) {
    if (ext == "xlsx" || ext == "xls")
        return fmt::format("Para archivos Excel usa excel_read en lugar de read_file. Cárgala con "
                           "search_tools(query=\"excel\") si no está disponible. Ruta: {}",
                           path);
    if (ext == "pptx" || ext == "ppt")
        return fmt::format("Para archivos PowerPoint usa pptx_read en lugar de read_file. Cárgala con "
                           "search_tools(query=\"pptx\") si no está disponible. Ruta: {}",
                           path);
    if (ext == "docx" || ext == "doc")
        return fmt::format("Para archivos Word usa docx_read en lugar de read_file. Cárgala con "
                           "search_tools(query=\"docx\") si no está disponible. Ruta: {}",
                           path);
    if (ext == "pdf")
        return fmt::format("Para archivos PDF usa pdf_read en lugar de read_file. Cárgala con "
                           "search_tools(query=\"pdf\") si no está disponible. Para PDFs escaneados usa pdf_ocr. "
                           "Ruta: {}",
                           path);
    return std::nullopt;
}

// Judges by the first 4096 bytes only. One zero byte is enough; otherwise more than one control
// byte in twenty, not counting tab to carriage return (0x09 to 0x0D), marks the data as binary.
bool looks_binary(std::string_view bytes) {
    const std::string_view sample = bytes.substr(0, 4096);
    std::size_t control = 0;
    // The bytes are read as unsigned: with a signed char, those from 0x80 up would be negative and
    // count as control bytes, and text with accents would look binary.
    for (unsigned char c : sample) {
        if (c == 0) return true;
        if (c < 0x20 && (c < 0x09 || c > 0x0D)) ++control;
    }
    // The 5% test without division: in a full sample 204 control bytes pass (4080 against 4096)
    // and 205 do not (4100). Empty input gives 0 > 0, so an empty file counts as text.
    return 20 * control > sample.size();
}

}  // namespace

// Everything read_file needs of the service for one call.
class FileReader {
public:
    // The options are kept by reference, so they must outlive the reader; read_file builds it on
    // its own stack for the one call.
    FileReader(const FilesServiceOptions& options, const core::CancellationToken& token)
        : options_(options), token_(token) {}

    // The whole of a file opened through the path policy, checked as text.
    core::Result<std::string> read_text_file(std::string_view path, const paths::OpenedFile& file) const {
        return read_text_fd(path, file.fd.get(), file.size);
    }

    // A copy the program made itself (a downloaded OneDrive file): not a path the model chose, so no policy.
    core::Result<std::string> read_own_copy(std::string_view display, const std::filesystem::path& real,
                                            std::string_view ext) const {
        // A type known as text is never sent to document extraction. A type known as neither is
        // read as text too, and the checks in read_text_fd decide whether it really is.
        if (!is_text_or_code(ext) && is_office_or_pdf(ext)) {
            auto doc = extract_named(real);
            if (!doc) return core::fail("Failed to extract document: " + doc.error().message());
            return std::move(doc->content);
        }
        // O_NOFOLLOW makes the open fail if the last part of the name is a symbolic link, so only
        // the file itself is read.
        const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return core::fail(fmt::format("Failed to read file: {}", std::strerror(errno)));
        struct stat info {};
        const bool sized = ::fstat(fd, &info) == 0;
        // The text, or the message with errno, is built before the close, which might change
        // errno. Both outcomes then pass through that one close.
        auto text = sized ? read_text_fd(display, fd, static_cast<std::uint64_t>(info.st_size))
                          : core::Result<std::string>(core::fail(fmt::format("Failed to read file: {}", std::strerror(errno))));
        ::close(fd);
        return text;
    }

    // The shared core of plain text reads: loads the bytes, then refuses what looks binary or is
    // not valid UTF-8, so callers can count and cut characters in the result.
    core::Result<std::string> read_text_fd(std::string_view path, int fd, std::uint64_t size) const {
        std::string bytes;
        // The buffer never exceeds max_read_bytes, and anything beyond it is left unread without
        // an error. read_file therefore turns larger files away before it gets here.
        bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, options_.max_read_bytes)));
        std::size_t done = 0;
        while (done < bytes.size()) {
            // From the start whatever the descriptor's offset: the same file may be read twice in one call.
            const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            // A call interrupted by a signal has read nothing and is simply repeated. A short read
            // is no error either: the loop goes on from `done`.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return core::fail(fmt::format("Failed to read file: {}", std::strerror(errno)));
            // End of file before the expected size, for instance when the file has shrunk since it
            // was measured.
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        // Drops the part of the buffer that was not filled. Its zero bytes would otherwise end up
        // in the text or make it look binary.
        bytes.resize(done);
        // This check is needed besides the next one, because zero and other control bytes are
        // valid UTF-8.
        if (looks_binary(bytes))
            return core::fail(fmt::format(
                "File '{}' ({}) appears to be binary. For Office files use docx_read / excel_read / pptx_read. For "
                "PDFs use pdf_read or pdf_ocr. If it is really a text file with unusual encoding, use shell_exec "
                "with 'iconv' or 'file' to inspect it.",
                path, format_size(static_cast<std::int64_t>(bytes.size()))));
        if (!core::is_valid_utf8(bytes))
            return core::fail(
                fmt::format("File '{}' is not valid UTF-8. It may be binary or use a different encoding.", path));
        return bytes;
    }

    // A file the program made itself, by its name.
    core::Result<extract::ExtractedDocument> extract_named(const std::filesystem::path& real) const {
        // With a blocking pool set the extraction goes through it, and otherwise it is called
        // directly; the extraction settings are the same in both cases.
        if (options_.blocking_pool)
            return extract::extract_text_v2(*options_.blocking_pool, real, extract::ExtractionOptions{},
                                            options_.extraction);
        return extract::extract_text(real, 0, options_.extraction);
    }

    // A file the model named, opened once: the extraction chooses its reader by the extension and may run in the
    // helper process, so it reads a private copy made from the descriptor, never the name again.
    core::Result<extract::ExtractedDocument> extract(const paths::OpenedFile& file) const {
        const auto& limits = options_.extraction.limits;
        const bool pdf = core::ascii_lower(file.path.extension().string()) == ".pdf";
        // The size limit depends on the kind: PDFs have their own, and everything else gets the
        // package limit. The copy must live until extract_named has returned, since that opens it
        // by name.
        auto copy = TRY(paths::PrivateCopy::of(file, pdf ? limits.max_pdf_bytes : limits.max_package_bytes));
        return extract_named(copy.path());
    }

    // The lenient reader, used as the last resort: an extension that is neither text nor a
    // document is still tried as text.
    core::Result<std::string> read_content_from_disk(std::string_view path, const paths::OpenedFile& file,
                                                     std::string_view ext) const {
        if (!is_text_or_code(ext) && is_office_or_pdf(ext)) {
            auto doc = extract(file);
            if (!doc) return core::fail("Failed to extract document: " + doc.error().message());
            return std::move(doc->content);
        }
        return read_text_file(path, file);
    }

    // The strict reader, used for indexed files: an extension known as neither text nor a document
    // is an error. In read_file that error leads on to read_content_from_disk, which tries the
    // same file as text.
    core::Result<std::string> extract_full_text(std::string_view path, const paths::OpenedFile& file,
                                                std::string_view ext) const {
        if (is_text_or_code(ext)) {
            auto text = read_text_file(path, file);
            if (!text) return core::fail("Failed to read text file: " + text.error().message());
            return text;
        }
        if (is_office_or_pdf(ext)) {
            auto doc = extract(file);
            if (!doc) return core::fail("Failed to extract document: " + doc.error().message());
            return std::move(doc->content);
        }
        return core::fail(fmt::format("Cannot read content from file type: {}", ext));
    }

    struct Segment {
        std::string text;
        std::vector<std::string> available = kWholeTextSegments;
        // Set only for the "page" segment; other reads leave them empty, and the answer shows
        // null.
        std::optional<std::int32_t> total_pages, current_page;
    };

    // The segment of an indexed file, read from `file` (its row's path, opened once). `cap` bounds only the "end"
    // segment: the others come back whole and are paged by the caller, so a long file is reported as truncated
    // with the way to continue.
    core::Result<Segment> extract_by_id(const paths::OpenedFile& file, std::int64_t id, const ReadSettings& s,
                                        std::uint64_t cap) const {
        // The row is looked up again by id. If it has gone since the caller found it, the error
        // below makes read_file go on from disk.
        const std::int64_t ids[] = {id};
        auto rows = store::get_files_by_ids(*options_.pool, ids);
        if (!rows) return core::fail("Database error: " + rows.error().message());
        if (rows->empty()) return core::fail(fmt::format("File with ID {} not found", id));
        const store::FileRow& row = rows->front();
        const std::string ext = core::ascii_lower(row.ext.value_or(""));
        Segment seg;
        if (s.segment == "page") {
            auto doc = extract(file);
            if (!doc) return core::fail("Failed to extract pages: " + doc.error().message());
            if (doc->pages.empty()) return core::fail("Document has no extractable pages");
            // Without a page number the first page is taken. The range must be checked before the
            // lookup below, which uses page - 1 as an index: page 3 is element 2.
            const std::int32_t page = s.page.value_or(1);
            const auto count = static_cast<std::int32_t>(doc->pages.size());
            if (page < 1 || page > count)
                return core::fail(fmt::format("Page {} does not exist. Document has {} pages.", page, count));
            seg.text = std::move(doc->pages[static_cast<std::size_t>(page - 1)].text);
            seg.total_pages = count;
            seg.current_page = page;
            if (ext == "pdf" || ext == "docx" || ext == "doc" || ext == "pptx") seg.available.push_back("page");
            return seg;
        }
        // The remaining segment names all start from the whole text. Only "end" is cut here;
        // "full", "start" and "auto" return it uncut.
        auto text = extract_full_text(row.path, file, ext);
        if (!text) return core::fail(text.error());
        if (s.segment == "end") {
            const std::size_t chars = core::char_count(*text);
            // With no cap, or with text that fits in it, the "end" segment is the whole text and
            // falls through to the common return.
            if (cap != kNoCap && chars > cap) {
                std::string_view view(*text);
                // Keeps the last `cap` characters: 100000 characters with a cap of 80000 skip
                // 20000. The byte position comes from the size of that 20000-character start, so
                // the cut never splits a multi-byte character.
                std::size_t skip = chars - static_cast<std::size_t>(cap);
                view = view.substr(core::first_chars(view, skip).size());
                // The tail is copied because the view points into `text`, which ends with this
                // method.
                seg.text = std::string(view);
                return seg;
            }
        }
        seg.text = std::move(*text);
        return seg;
    }

private:
    const FilesServiceOptions& options_;
    const core::CancellationToken& token_;
};

namespace {

// Shared by local files and OneDrive copies. The shift by 20 turns bytes into whole megabytes,
// rounding down: a cap of 52428800 bytes prints as 50.
std::string too_large(std::string_view path, off_t st_size, std::uint64_t cap) {
    const auto size = static_cast<std::int64_t>(st_size);
    return tool_error_json(fmt::format(
        "File '{}' is {} ({} bytes), exceeding read_file's {} MB cap. For files this large, use shell_exec with "
        "'sed -n \"1,200p\" \"{}\"' for line ranges, or 'head -c 80000 \"{}\"' for the first N bytes. For "
        "structured search, use search_files.",
        path, format_size(size), size, cap >> 20, path, path));
}

}  // namespace

// OneDrive paths are handled entirely in the first block, from indexed text or from a download.
// Local paths are opened once, then read through their index row if there is one, and straight
// from disk if that fails. Each way ends in content_response or in an error answer.
std::string FilesService::read_file(const ReadFileRequest& request, const Token& token) {
    const ReadSettings s = settings_of(request);
    const std::string& path = request.path;
    log::debug(kReadModule, fmt::format("read_file called: path={}, segment={}, max_chars={}, offset={}, limit={}", path,
                                    s.segment, request.max_chars.value_or(80000), debug_optional(request.offset),
                                    debug_optional(request.limit)));
    FileReader reader(options_, token);

    if (path.starts_with("OneDrive:")) {
        // Drops the nine characters of the prefix, so "OneDrive:/a/b.txt" is looked up as
        // "/a/b.txt".
        const std::string remote = path.substr(9);
        log::info(kReadModule, "Reading OneDrive file: " + remote);
        auto conn = options_.pool->acquire(token);
        if (!conn) return tool_error_json("DB error: " + conn.error().message());
        auto row = (*conn)->fetch_optional(
            "SELECT rowid, remote_id, name, text_excerpt, web_url FROM onedrive_files WHERE remote_path = ?",
            {store::Param(remote)});
        if (!row) return tool_error_json("DB error: " + row.error().message());
        if (!*row) return tool_error_json("OneDrive file not found: " + remote);
        const std::int64_t rowid = (*row)->get<std::int64_t>("rowid").value_or(0);
        const std::string remote_id = (*row)->get<std::string>("remote_id").value_or("");
        const std::string name = (*row)->get<std::string>("name").value_or("");
        const auto excerpt = (*row)->get<std::optional<std::string>>("text_excerpt").value_or(std::nullopt);
        // Only a plain request is answered from indexed text. A page, a named segment, lines or an
        // offset need the file's real text, which the joined chunks do not reproduce.
        if (!request.page && s.segment == "auto" && !s.line_mode && !s.pagination) {
            auto chunks = (*conn)->fetch_all(
                "SELECT chunk_text FROM unified_embeddings WHERE content_id = ? AND source_type = 'OneDriveFile' "
                "ORDER BY chunk_index",
                {store::Param(remote_id)});
            if (!chunks) return tool_error_json("DB error: " + chunks.error().message());
            std::string text;
            for (const auto& chunk : *chunks) {
                // Chunks are joined in index order with a blank line between them, and none before
                // the first.
                if (!text.empty()) text += "\n\n";
                text += chunk.get<std::string>("chunk_text").value_or("");
            }
            // The stored excerpt is used only when the file has no chunks at all. With neither,
            // the code goes on to the download.
            if (chunks->empty() && excerpt && !excerpt->empty()) text = *excerpt;
            if (!chunks->empty() || (excerpt && !excerpt->empty()))
                return content_response(rowid, name, path, "full", build_text_response(text, s), {});
        }
        { auto release = std::move(*conn); }  // not held across the download
        if (!options_.onedrive || !options_.onedrive->available())
            return tool_error_json("No se puede descargar el archivo de OneDrive: autenticación no disponible");
        auto copy = options_.onedrive->download(remote, token);
        if (!copy) return tool_error_json(copy.error().message());
        struct stat copied {};
        // The copy is measured before it is read, because read_text_fd would otherwise return just
        // the first part of a larger file. If the measuring fails, the read goes on and reports
        // its own error.
        if (::stat(copy->path().c_str(), &copied) == 0 &&
            static_cast<std::uint64_t>(copied.st_size) > options_.max_read_bytes)
            return too_large(path, copied.st_size, options_.max_read_bytes);
        const auto dot = copy->name().rfind('.');
        // A name without a dot serves as its own extension, so "Makefile" becomes "makefile",
        // while "notes.tar.GZ" gives "gz".
        std::string ext = dot == std::string::npos ? copy->name() : copy->name().substr(dot + 1);
        // The cast matters for names with bytes from 0x80 up: std::tolower is undefined for
        // negative values other than EOF.
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto text = reader.read_own_copy(path, copy->path(), ext);
        if (!text) return tool_error_json(text.error().message());
        return content_response(rowid, copy->name(), path, s.segment, build_text_response(*text, s), kWholeTextSegments);
    }

    // The policy first, so that outside the allowed folders a missing file and an existing one answer alike.
    // Opened once; every read below comes from this descriptor.
    auto opened = options_.paths->open_for_reading(path);
    // Only a missing file gets this message and an error in the log; other refusals are passed on
    // in the words of the path policy.
    if (!opened && opened.error().is(paths::PathError::NotFound)) {
        log::error(kReadModule, "File not found on disk: " + path);
        return tool_error_json("File not found: " + path);
    }
    if (!opened) return tool_error_json(opened.error().message());
    const std::string ext = extract::extension_of(std::filesystem::path(path));
    // The redirect comes after the open, so a path the policy refuses gets that refusal and not
    // advice on which tool to use.
    if (auto redirect = redirect_text(ext, path)) return tool_error_json(*redirect);
    // The size is checked before the index is asked, so the cap holds for indexed and unindexed
    // files alike.
    if (opened->size > options_.max_read_bytes)
        return too_large(path, static_cast<off_t>(opened->size), options_.max_read_bytes);
    const std::string file_name = extract::file_name_of(std::filesystem::path(path), "unknown");

    // Stays empty if the database fails, has no such row, or holds one that does not decode. None
    // of these ends the call, since the open file can still be read.
    std::optional<store::FileRow> indexed;
    // The connection lives until the end of this if-chain and is given up before extract_by_id,
    // which goes to the pool itself.
    if (auto conn = options_.pool->acquire(token); !conn) {
        log::warn(kReadModule, fmt::format("DB query error: {}, falling back to disk", conn.error().message()));
    } else if (auto row = (*conn)->fetch_optional("SELECT * FROM files WHERE path = ?", {store::Param(path)}); !row) {
        log::warn(kReadModule, fmt::format("DB query error: {}, falling back to disk", row.error().message()));
    } else if (!*row) {
        log::debug(kReadModule, "File not in database, reading from disk");
    } else if (auto decoded = store::file_row_from(**row)) {
        indexed = std::move(*decoded);
        log::debug(kReadModule, fmt::format("File found in DB: id={}, ext={}", indexed->id,
                                        indexed->ext ? fmt::format("Some(\"{}\")", *indexed->ext) : "None"));
    }

    if (indexed) {
        // Offsets and line numbers count from the start of the whole text, so the "end" segment
        // must not be shortened first in those modes.
        const std::uint64_t cap = s.pagination || s.line_mode ? kNoCap : s.max_chars;
        auto segment = reader.extract_by_id(*opened, indexed->id, s, cap);
        if (segment) {
            log::info(kReadModule, fmt::format("DB extraction OK: {} bytes", segment->text.size()));
            TextAnswer answer = build_text_response(segment->text, s);
            return content_response(indexed->id, indexed->name, indexed->path, s.segment, std::move(answer),
                                    segment->available, segment->total_pages, segment->current_page);
        }
        // A failure on the indexed way is only a warning. The disk read below uses the same
        // descriptor, which works because read_text_fd reads from position 0 regardless of earlier
        // reads.
        log::warn(kReadModule, fmt::format("DB extraction failed (id={}): {}, falling back to disk", indexed->id,
                                       segment.error().message()));
    }

    log::debug(kReadModule, "Reading from disk: ext=" + ext);
    auto text = reader.read_content_from_disk(path, *opened, ext);
    if (!text) {
        log::error(kReadModule, "Disk read failed: " + text.error().message());
        return tool_error_json(text.error().message());
    }
    log::info(kReadModule, fmt::format("Disk read OK: {} bytes", text->size()));
    // The id 0 marks an answer that was not built from an index row, even if the file has one
    // whose extraction failed. The name then comes from the path.
    return content_response(0, file_name, path, s.segment, build_text_response(*text, s), kWholeTextSegments);
}

}  // namespace lumora::tools::files
