/*
 * Sorts files into kinds and guesses MIME types from the extension alone; no file is opened. The
 * three kind tests take a bare extension and share one lower-cased lookup over fixed lists, while
 * the MIME lookup starts from a whole path, takes its extension with extension_as_written and then
 * scans a static table. The lists and table keys are all lower case and without dots, since only
 * the caller's side is lowered before comparing. The only shared state is that table, which is
 * built on first use and then just read.
 */
#include "files/file_types.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/text/case_mapping.h"
#include "core/text/utf8.h"

namespace lumora::files {

namespace {

// The size is written out by hand: a longer list than 53 fails to compile, while a shorter one
// leaves empty entries at the end. Adjust the number together with the names.
constexpr std::array<std::string_view, 53> kTextExtensions = {
    "txt",  "md",   "markdown", "rtf",  "json", "yaml", "yml",  "xml",  "toml",  "ini",  "cfg",
    "conf", "csv",  "tsv",      "js",   "jsx",  "ts",   "tsx",  "py",   "java",  "c",    "cpp",
    "h",    "hpp",  "cs",       "go",   "rs",   "swift", "kt",  "scala", "rb",   "php",  "r",
    "sh",   "bash", "zsh",      "fish", "ps1",  "bat",  "cmd",  "sql",  "html",  "htm",  "xhtml",
    "css",  "scss", "sass",     "less", "vue",  "svelte", "log", "out", "err"};
constexpr std::array<std::string_view, 10> kOfficeExtensions = {"pdf", "doc", "docx", "odt", "xls",
                                                                 "xlsx", "ods", "ppt", "pptx", "odp"};
// A wider set than image_codec.cpp decodes: svg, bmp, ico, tiff and heic count as images here, but
// sniff there recognises just PNG, JPEG, GIF and WebP.
constexpr std::array<std::string_view, 10> kImageExtensions = {"jpg", "jpeg", "png", "gif",  "bmp",
                                                                "webp", "svg", "ico", "tiff", "heic"};

template <std::size_t N>
bool contains_lowered(const std::array<std::string_view, N>& list, std::string_view extension) {
    // Also keeps a file without an extension from matching an empty entry, should a list ever hold
    // fewer names than its declared size.
    if (extension.empty()) return false;
    // Lowered once, outside the search, so "PDF" and "Pdf" both compare as "pdf". An entry added
    // with a capital letter would never match.
    const std::string lowered = core::to_lower(extension);
    return std::find(list.begin(), list.end(), lowered) != list.end();
}

// A curated table of the common types (the preferred type first); lookups ignore case.
const std::vector<std::pair<std::string_view, std::vector<std::string>>>& mime_table() {
    // A function-local static is built once, even when several threads make the first call
    // together, and the returned reference stays valid until the program ends. The order inside
    // each type list matters to callers; the order of rows does not as long as each key appears
    // once. Not every text extension has a row: "ts" and "rs" count as text but have no MIME type
    // here.
    static const std::vector<std::pair<std::string_view, std::vector<std::string>>> table = {
        {"pdf", {"application/pdf"}},
        {"doc", {"application/msword"}},
        {"docx", {"application/vnd.openxmlformats-officedocument.wordprocessingml.document"}},
        {"odt", {"application/vnd.oasis.opendocument.text"}},
        {"xls", {"application/vnd.ms-excel"}},
        {"xlsx", {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}},
        {"xlsm", {"application/vnd.ms-excel.sheet.macroenabled.12"}},
        {"ods", {"application/vnd.oasis.opendocument.spreadsheet"}},
        {"ppt", {"application/vnd.ms-powerpoint"}},
        {"pptx", {"application/vnd.openxmlformats-officedocument.presentationml.presentation"}},
        {"odp", {"application/vnd.oasis.opendocument.presentation"}},
        {"rtf", {"application/rtf", "text/rtf"}},
        {"txt", {"text/plain"}},
        {"md", {"text/markdown", "text/x-markdown"}},
        {"markdown", {"text/markdown", "text/x-markdown"}},
        {"csv", {"text/csv"}},
        {"tsv", {"text/tab-separated-values"}},
        {"log", {"text/plain"}},
        {"html", {"text/html"}},
        {"htm", {"text/html"}},
        {"xhtml", {"application/xhtml+xml"}},
        {"css", {"text/css"}},
        {"js", {"text/javascript", "application/javascript"}},
        {"json", {"application/json"}},
        {"xml", {"text/xml", "application/xml"}},
        {"yaml", {"application/yaml", "text/yaml"}},
        {"yml", {"application/yaml", "text/yaml"}},
        {"toml", {"application/toml"}},
        {"sql", {"application/sql"}},
        {"sh", {"application/x-sh"}},
        {"py", {"text/x-python"}},
        {"c", {"text/x-c"}},
        {"h", {"text/x-c"}},
        {"cpp", {"text/x-c++src"}},
        {"java", {"text/x-java-source"}},
        {"jpg", {"image/jpeg"}},
        {"jpeg", {"image/jpeg"}},
        {"png", {"image/png"}},
        {"gif", {"image/gif"}},
        {"bmp", {"image/bmp"}},
        {"webp", {"image/webp"}},
        {"svg", {"image/svg+xml"}},
        {"ico", {"image/x-icon", "image/vnd.microsoft.icon"}},
        {"tif", {"image/tiff"}},
        {"tiff", {"image/tiff"}},
        {"heic", {"image/heic"}},
        {"mp3", {"audio/mpeg"}},
        {"wav", {"audio/wav"}},
        {"ogg", {"audio/ogg"}},
        {"m4a", {"audio/mp4"}},
        {"mp4", {"video/mp4"}},
        {"webm", {"video/webm"}},
        {"mov", {"video/quicktime"}},
        {"avi", {"video/x-msvideo"}},
        {"zip", {"application/zip"}},
        {"gz", {"application/gzip"}},
        {"tar", {"application/x-tar"}},
        {"7z", {"application/x-7z-compressed"}},
        {"rar", {"application/vnd.rar"}},
        {"exe", {"application/x-msdownload"}},
    };
    return table;
}

}  // namespace

bool is_text_file_extension(std::string_view extension) { return contains_lowered(kTextExtensions, extension); }
bool is_office_document_extension(std::string_view extension) {
    return contains_lowered(kOfficeExtensions, extension);
}
bool is_image_extension(std::string_view extension) { return contains_lowered(kImageExtensions, extension); }

std::string file_name_or(const std::filesystem::path& path, std::string_view default_name) {
    // Relies on native() being a narrow string, as on POSIX platforms. A path ending in "/" has an
    // empty filename, so it gets the default name, as do "." and "..", which name directories
    // rather than files.
    const std::string name = path.filename().native();
    if (name.empty() || name == "." || name == ".." || !core::is_valid_utf8(name)) return std::string(default_name);
    return name;
}

std::string extension_as_written(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    const auto dot = name.rfind('.');
    // A dot in first place marks a hidden name, not an extension: ".bashrc" gives nothing, while
    // ".config.json" gives "json".
    if (dot == std::string::npos || dot == 0 || name == "..") return {};
    // Only the last part counts, so "a.tar.gz" gives "gz". A name ending in a dot, such as
    // "notes.", gives an empty string, the same result as having no extension.
    std::string extension = name.substr(dot + 1);
    if (!core::is_valid_utf8(extension)) return {};
    return extension;
}

std::vector<std::string> mime_guess_from_path(const std::filesystem::path& path) {
    // For "photo.JPG" this is "JPG", which is lowered to "jpg" and finds image/jpeg. The caller
    // gets its own copy of the type list.
    const std::string extension = extension_as_written(path);
    if (extension.empty()) return {};
    const std::string lowered = core::to_lower(extension);
    for (const auto& [key, types] : mime_table())
        if (key == lowered) return types;
    return {};
}

}  // namespace lumora::files
