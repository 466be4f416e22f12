/*
 * Builds a JSON summary of an opened file, choosing the reader by the extension of its name.
 * describe_file fills in the common fields and calls one details function for the format, which
 * returns a JSON object or an error with a readable message. run_describe_document then merges
 * those details into the top level of the output, or turns the error into error JSON. PDF work
 * runs under the shared poppler lock, and text files are read straight from the open descriptor.
 */
#include "documents/describe_document.h"

#include <poppler-document.h>
#include <poppler-font.h>
#include <poppler-page.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "core/json/writer.h"
#include "core/text/case_mapping.h"
#include "core/text/utf8.h"
#include "documents/script_tools.h"
#include "extract/docx_reader.h"
#include "extract/office_package.h"
#include "extract/pdf_backend.h"
#include "extract/pptx_reader.h"
#include "extract/workbook_reader.h"
#include "paths/opened_copy.h"

namespace lumora::documents {

namespace fs = std::filesystem;
using core::Json;

namespace {

// Lower-case and without the dot, because describe_file looks them up with the extension in that
// form.
const std::set<std::string, std::less<>> kTextExtensions = {
    "txt", "md",  "csv", "json", "xml", "yaml", "yml", "toml", "rs",  "py",  "js",  "ts",  "tsx",
    "jsx", "html", "css", "sh",  "bat", "ps1",  "sql", "c",    "cpp", "h",   "hpp", "java", "kt",
    "swift", "go", "rb",  "php", "r",   "lua",  "ini", "cfg",  "conf", "log", "env"};

// The error codes behind the workbook reader's error kinds.
std::string error_code(std::string_view kind) {
    static const std::map<std::string_view, std::string_view> codes = {
        {"Div0", "#DIV/0!"}, {"NA", "#N/A"},     {"Name", "#NAME?"},   {"Null", "#NULL!"},
        {"Num", "#NUM!"},    {"Ref", "#REF!"},   {"Value", "#VALUE!"}, {"GettingData", "#DATA!"}};
    const auto it = codes.find(kind);
    // A kind that is not in the table is passed on unchanged.
    return std::string(it == codes.end() ? kind : it->second);
}

// A header cell as the workbook reader wrote it, back in its JSON kind where the text shows one.
Json header_cell(const std::string& text) {
    if (text.empty()) return nullptr;
    // The reader's prefix is seven characters long, so "#ERROR:Div0" becomes "#ERROR: #DIV/0!".
    if (text.starts_with("#ERROR:")) return "#ERROR: " + error_code(std::string_view(text).substr(7));
    std::int64_t integer = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), integer);
    // The number must take up the whole text: "2024" becomes an integer, "12 kg" stays a string.
    // Integers are tried first so that they are not turned into floating point; "1.5" stops at the
    // point here and is read as a double below.
    if (ec == std::errc() && end == text.data() + text.size()) return integer;
    double number = 0;
    auto [fend, fec] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars also accepts words such as "inf" and "nan", for which JSON has no number, so they
    // become null.
    if (fec == std::errc() && fend == text.data() + text.size()) return std::isfinite(number) ? Json(number) : Json(nullptr);
    return text;
}

core::Result<Json> spreadsheet_details(const fs::path& path) {
    auto sheets = extract::read_workbook(path, 1, extract::ExtractionLimits{});
    if (!sheets) return core::fail(fmt::format("Failed to open workbook: {}", sheets.error().message()));
    Json list = Json::array();
    for (const auto& sheet : *sheets) {
        Json headers = Json::array();
        // The first row supplies the headers. The row count comes from the sheet's own total and
        // not from the rows that were read.
        if (!sheet.rows.empty()) {
            for (const auto& cell : sheet.rows.front()) headers.push_back(header_cell(cell));
        }
        // A sheet without rows reports zero columns, whatever the reader holds in `columns`.
        list.push_back(Json{{"cols", sheet.total_rows == 0 ? 0 : sheet.columns},
                            {"headers", headers},
                            {"name", sheet.name},
                            {"rows", sheet.total_rows}});
    }
    return Json{{"sheets", list}};
}

// `archive_error` opens the message, so each caller's failure names its own format.
core::Result<extract::OfficePackage> open_package(const fs::path& path, std::string_view archive_error) {
    auto package = extract::OfficePackage::open(path, extract::ExtractionLimits{});
    if (!package) return core::fail(fmt::format("{}: {}", archive_error, package.error().message()));
    return std::move(*package);
}

core::Result<Json> docx_details(const fs::path& path) {
    auto package = TRY(open_package(path, "Failed to open docx archive"));
    auto document = TRY(extract::read_docx(package));
    Json headings = Json::array(), tables = Json::array();
    std::uint64_t paragraphs = 0, table_rows_total = 0, images = 0, closed = 0, open_rows = 0, open_cols = 0;
    // The document has no block for a table as such: consecutive TableRow blocks form one, and the
    // next block of another kind closes it. With no open rows this adds nothing, so it can be
    // called before each such block. `closed` serves as the zero-based index before it is raised.
    auto finish_table = [&] {
        if (open_rows > 0) {
            tables.push_back(Json{{"cols", open_cols}, {"index", closed}, {"rows", open_rows}});
            ++closed;
        }
        open_rows = open_cols = 0;
    };
    using Kind = extract::DocxBlock::Kind;
    for (const auto& block : document.blocks) {
        switch (block.kind) {
            case Kind::Heading:
                finish_table();
                headings.push_back(Json{{"level", block.level}, {"text", block.text}});
                ++paragraphs;
                break;
            case Kind::Paragraph:
            case Kind::ListItem:
            // List items and page breaks count as paragraphs, as headings do above.
            case Kind::PageBreak:
                finish_table();
                ++paragraphs;
                break;
            case Kind::TableRow:
                ++open_rows;
                ++table_rows_total;
                // The widest row sets the column count: rows of 2, 3 and 2 cells give 3.
                open_cols = std::max<std::uint64_t>(open_cols, block.cells.size());
                break;
            case Kind::Image:
                finish_table();
                ++images;
                break;
        }
    }
    // Closes a table that ends the document, which no later block would do.
    finish_table();
    return Json{{"headings", headings},
                {"images_count", images},
                {"pages_estimate", std::max<std::uint64_t>(document.page_count, 1)},
                {"paragraphs_count", paragraphs},
                {"table_rows_total", table_rows_total},
                {"tables", tables},
                {"tables_count", closed}};
}

// The limit is in bytes, not characters: 77 bytes plus the three dots make 80. The cut moves back
// to a character boundary, so a preview can be a little shorter.
std::string title_preview(const std::string& text) {
    if (text.size() <= 80) return text;
    return std::string(core::cut_at_bytes(text, 77)) + "...";
}

core::Result<Json> pptx_details(const fs::path& path) {
    auto package = TRY(open_package(path, "Failed to open PPTX archive"));
    auto document = extract::read_pptx(package);
    if (!document) return core::fail(fmt::format("Failed to parse PPTX: {}", document.error().message()));
    Json slides = Json::array();
    for (const auto& slide : document->slides) {
        slides.push_back(Json{{"index", slide.number},
                              {"title_preview", slide.texts.empty() ? Json(nullptr) : Json(title_preview(slide.texts.front()))}});
    }
    const auto& properties = document->properties;
    return Json{{"author", properties.creator ? Json(*properties.creator) : Json(nullptr)},
                {"slides", slides},
                {"title", properties.title ? Json(*properties.title) : Json(nullptr)},
                {"total_slides", document->slides.size()}};
}

// Text presence is judged by the fonts the first three pages use, as the PDF library finds them: through the
// page's resources, whether they are given directly, by reference or inherited from the page tree.
core::Result<Json> pdf_details(const fs::path& path) {
    // Declared before the document and therefore released after it, so that poppler's clean-up
    // also runs under the lock.
    std::unique_lock lock(extract::poppler_lock());
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path.string()));
    if (!document) return core::fail("Failed to open PDF: the file is not a readable PDF");
    // A locked document still needs a password, and its pages cannot be read without one.
    if (document->is_locked()) return core::fail("Failed to open PDF: the document is encrypted");
    const int pages = document->pages();
    bool has_text = false;
    {
        std::unique_ptr<poppler::font_iterator> fonts(document->create_font_iterator(0));
        for (int page = 0; fonts && page < std::min(pages, 3) && fonts->has_next(); ++page) {
            // next() returns the fonts of the current page and moves on to the following one, so
            // it is called once per pass. Pages that list no fonts, such as plain scans, leave
            // has_text false.
            if (!fonts->next().empty()) {
                has_text = true;
                break;
            }
        }
    }
    Json details{{"has_text", has_text}, {"pages", pages}};
    if (pages > 0) {
        std::unique_ptr<poppler::page> first(document->create_page(0));
        if (first) {
            const auto box = first->page_rect(poppler::media_box);
            // A PDF box may name any two opposite corners, so a difference can come out negative.
            const double width = std::fabs(box.width()), height = std::fabs(box.height());
            // Without a usable size both keys are left out rather than set to null. A square page
            // counts as portrait.
            if (width > 0 && height > 0) {
                details["orientation"] = width > height ? "landscape" : "portrait";
                details["page_size"] = Json{{"height_pt", height}, {"width_pt", width}};
            }
        }
    }
    return details;
}

core::Result<Json> text_details(const paths::OpenedFile& file) {
    std::string text;
    char buffer[65536];
    for (;;) {
        // Reads at an explicit offset, so the descriptor's own position neither matters nor
        // changes. The bytes gathered so far give the next offset, which also holds after a short
        // read.
        const ssize_t n = ::pread(file.fd.get(), buffer, sizeof buffer, static_cast<off_t>(text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return core::fail(fmt::format("Failed to read file: {}", std::strerror(errno)));
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // Checked once the whole file is in memory, since a character may be split between two reads.
    if (!core::is_valid_utf8(text)) return core::fail("Failed to read file: stream did not contain valid UTF-8");
    std::uint64_t lines = 0;
    for (char c : text) lines += c == '\n';
    // Counts a last line without a line break: "a\nb" and "a\nb\n" both have 2 lines, and an empty
    // file has 0.
    if (!text.empty() && text.back() != '\n') ++lines;
    return Json{{"encoding", "utf-8"}, {"line_count", lines}};
}

}  // namespace

core::Result<DocumentDescription> describe_file(const paths::OpenedFile& file) {
    // The readers open the descriptor's own file, whatever its name leads to by now; the name gives the type.
    const fs::path path = paths::descriptor_path(file);
    std::string extension = file.path.extension().string();
    // Drops the dot and ignores case, so "Report.PDF" is handled as "pdf".
    if (!extension.empty()) extension = core::to_lower(extension.substr(1));
    // The path is repaired because file names may hold arbitrary bytes, while the JSON text must
    // be UTF-8. Details start as null and stay so for a type without a reader.
    DocumentDescription description{core::repair_utf8(file.path.string()), "", file.size, nullptr};
    if (extension == "xlsx" || extension == "xls") {
        description.file_type = extension;
        description.details = TRY(spreadsheet_details(path));
    } else if (extension == "docx") {
        description.file_type = "docx";
        description.details = TRY(docx_details(path));
    } else if (extension == "pptx") {
        description.file_type = "pptx";
        description.details = TRY(pptx_details(path));
    } else if (extension == "pdf") {
        description.file_type = "pdf";
        description.details = TRY(pdf_details(path));
    } else if (kTextExtensions.contains(extension)) {
        description.file_type = extension;
        description.details = TRY(text_details(file));
    } else {
        // An unfamiliar extension is not an error: the caller still gets the path, type and size.
        description.file_type = extension.empty() ? "unknown" : extension;
    }
    return description;
}

std::string run_describe_document(const paths::OpenedFile& file) {
    auto description = describe_file(file);
    if (!description) return error_json(description.error().message());
    Json out = Json::object();
    out["path"] = description->path;
    out["file_type"] = description->file_type;
    out["file_size"] = description->file_size;
    // Null details are skipped. The others are merged flat beside the three fields above, so a
    // details function must not use the keys path, file_type or file_size, or it would overwrite
    // them.
    if (description->details.is_object()) {
        const Json sorted = core::json::byte_ordered(description->details);
        for (const auto& [key, value] : sorted.items()) out[key] = value;
    }
    try {
        return core::json::write_record(out, core::json::Style::Pretty);
    } catch (...) {
        // A failure while writing still yields a valid JSON object instead of an exception.
        return "{}";
    }
}

}  // namespace lumora::documents
