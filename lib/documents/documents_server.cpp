/*
 * Turns document tool calls into handler script runs, or into in-process work for OCR, DOCX
 * pictures and descriptions. A script-backed method copies its request, collects pointers to the
 * path fields of that copy as slots, and hands both to `run`. There each slot is checked and
 * rewritten, the request is serialized, the script is started, and private paths in its reply are
 * turned back. The order matters: the JSON has to be written after the slots are rewritten, or the
 * script would receive the paths as the caller typed them. The in-process methods open their file
 * through the same policy and pass the opened file on, except for OneDrive downloads in `pdf_ocr`.
 */
#include "documents/documents_server.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/json/record.h"
#include "core/json/writer.h"
#include "documents/describe_document.h"
#include "documents/docx_images.h"
#include "documents/pdf_ocr.h"
#include "documents/script_tools.h"
#include "extract/extraction_limits.h"
#include "paths/opened_copy.h"

namespace lumora::documents {

namespace {

using tools::DocumentOperations;
using Token = DocumentOperations::Token;

// Selects the policy function for a path: Read opens the file and gives the script a private copy,
// Write resolves the real path and gives the script that.
enum class PathUse { Read, Write };

// The largest file a script is given a copy of: the largest document the program's own readers take.
constexpr std::uint64_t kMaxScriptInputBytes = extract::ExtractionLimits{}.max_pdf_bytes;

// A private copy's folder and the folder of the file it copies, as the script's texts write them.
struct CopyFolder {
    // Folder of the private copy, without a trailing slash; this is what gets searched for.
    std::string copy;
    // Folder of the file that was opened, taken from its path in the policy's answer and not from
    // the caller's spelling.
    std::string own;
};

// `text` with every path into a private copy put back to the copied file's own path. In the script's JSON answer
// the folders are matched as JSON strings write them.
std::string with_own_paths(std::string text, const std::vector<CopyFolder>& folders, bool json) {
    // Only the folder part is replaced, the file name after it stays. With copy "/tmp/x1" and own
    // "/home/u", "/tmp/x1/a.docx" becomes "/home/u/a.docx".
    for (const auto& folder : folders) {
        // The added slash keeps "/tmp/x1" from also matching inside "/tmp/x12/a.docx".
        std::string from = folder.copy + "/";
        // The root folder already ends in a slash; adding another would give "//a.docx".
        std::string to = folder.own == "/" ? folder.own : folder.own + "/";
        if (json) {
            try {
                const auto quoted = [](const std::string& value) {
                    // `dump` escapes the value and puts quotes around it. The quotes are cut off
                    // because the folder is only the start of a longer string in the answer: a
                    // folder `a"b/` is searched for as `a\"b/`.
                    const std::string written = core::Json(value).dump();
                    return written.substr(1, written.size() - 2);
                };
                from = quoted(from);
                to = quoted(to);
            } catch (...) {
                continue;  // a folder name that is not UTF-8 cannot appear in the answer
            }
        }
        // The search resumes behind the inserted text. If it resumed at the match, an own folder
        // that contains the copy's folder would be matched again and the loop would not end.
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    return text;
}

// One script-backed tool: its script, operation word, time-out and the family prefix of its failures.
struct ScriptTool {
    // File name of the handler script; several tools share one script and differ in the operation
    // word.
    std::string_view script;
    std::string_view operation;
    // Time limit in seconds, handed to `try_python` with the call's cancellation token.
    std::uint64_t timeout_secs;
    std::string_view family;  // "{} requiere Python: {}"
};

// The reads of PDF, PowerPoint and Excel and the Excel search get 180 seconds; the other
// operations, including the Word read, get 60.
constexpr ScriptTool kPdfReorder{"pdf_handler.py", "reorder", 60, "PDF"};
constexpr ScriptTool kPdfDeletePages{"pdf_handler.py", "delete_pages", 60, "PDF"};
constexpr ScriptTool kPdfRotate{"pdf_handler.py", "rotate", 60, "PDF"};
constexpr ScriptTool kPdfExtractPages{"pdf_handler.py", "extract_pages", 60, "PDF"};
constexpr ScriptTool kPdfMerge{"pdf_handler.py", "merge", 60, "PDF"};
constexpr ScriptTool kPdfRead{"pdf_handler.py", "read", 180, "PDF"};
constexpr ScriptTool kPptxEdit{"pptx_handler.py", "edit", 60, "PowerPoint"};
constexpr ScriptTool kPptxRead{"pptx_handler.py", "read", 180, "PowerPoint"};
constexpr ScriptTool kPptxCreate{"pptx_handler.py", "create", 60, "PowerPoint"};
constexpr ScriptTool kDocxEdit{"docx_handler.py", "edit", 60, "Word"};
constexpr ScriptTool kDocxTableRead{"docx_handler.py", "table_read", 60, "Word"};
constexpr ScriptTool kDocxRead{"docx_handler.py", "read", 60, "Word"};
constexpr ScriptTool kDocxCreate{"docx_handler.py", "create", 60, "Word"};
constexpr ScriptTool kExcelFind{"excel_handler.py", "find", 180, "Excel"};
constexpr ScriptTool kExcelEdit{"excel_handler.py", "edit", 60, "Excel"};
constexpr ScriptTool kExcelRead{"excel_handler.py", "read", 180, "Excel"};
constexpr ScriptTool kExcelCreate{"excel_handler.py", "create", 60, "Excel"};

// The methods only read `options_`, and each call works on its own request copy, slots and private
// copies, which is what lets calls run side by side. A new script-backed tool needs a ScriptTool
// entry and a slot for every path field; a field without a slot would reach the script unchecked.
class DocumentsServer final : public DocumentOperations {
public:
    explicit DocumentsServer(DocumentsServerOptions options) : options_(std::move(options)) {}

    // ---- Excel
    std::string excel_create(const tools::ExcelCreateRequest& r, const Token& t) override {
        // The request arrives const, while `run` writes resolved paths into it through the slots,
        // so a local copy is needed. The other script-backed methods do the same.
        auto request = r;
        return run(kExcelCreate, request, t, {write(request.path)});
    }
    std::string excel_read(const tools::ExcelReadRequest& r, const Token& t) override {
        auto request = r;
        return run(kExcelRead, request, t, {read(request.path)});
    }
    std::string excel_edit(const tools::ExcelEditRequest& r, const Token& t) override {
        auto request = r;
        // An edit changes the file in place, so the path is resolved for writing. A private copy
        // would take the edit and leave the real file as it was.
        return run(kExcelEdit, request, t, {write(request.path)});
    }
    std::string excel_find(const tools::ExcelFindRequest& r, const Token& t) override {
        auto request = r;
        return run(kExcelFind, request, t, {read(request.path)});
    }
    // ---- Word
    std::string docx_create(const tools::DocxCreateRequest& r, const Token& t) override {
        auto request = r;
        std::vector<Slot> slots{write(request.path), read(request.template_path)};
        // The block is taken by reference because the slot keeps a pointer into it; a loop copy
        // would be gone before `run` uses the pointer.
        for (auto& block : request.content) add_block_paths(block, slots);
        return run(kDocxCreate, request, t, std::move(slots));
    }
    std::string docx_read(const tools::DocxReadRequest& r, const Token& t) override {
        auto request = r;
        return run(kDocxRead, request, t, {read(request.path)});
    }
    std::string docx_table_read(const tools::DocxTableReadRequest& r, const Token& t) override {
        auto request = r;
        return run(kDocxTableRead, request, t, {read(request.path)});
    }
    std::string docx_edit(const tools::DocxEditRequest& r, const Token& t) override {
        auto request = r;
        std::vector<Slot> slots{write(request.path)};
        // One slot for each operation, in order. An operation without an image adds a null slot,
        // which `run` skips.
        for (auto& operation : request.operations) slots.push_back(read(operation.image_path));
        return run(kDocxEdit, request, t, std::move(slots));
    }
    // ---- PowerPoint
    std::string pptx_create(const tools::PptxCreateRequest& r, const Token& t) override {
        auto request = r;
        std::vector<Slot> slots{write(request.path), read(request.template_path)};
        for (auto& slide : request.slides) {
            // Slides are free-form JSON. One that is not an object, or has no "content" array,
            // adds no slots and goes to the script unchanged.
            if (!slide.is_object()) continue;
            auto content = slide.find("content");
            if (content == slide.end() || !content->is_array()) continue;
            for (auto& block : *content) add_block_paths(block, slots);
        }
        return run(kPptxCreate, request, t, std::move(slots));
    }
    std::string pptx_read(const tools::PptxReadRequest& r, const Token& t) override {
        auto request = r;
        return run(kPptxRead, request, t, {read(request.path)});
    }
    std::string pptx_edit(const tools::PptxEditRequest& r, const Token& t) override {
        auto request = r;
        return run(kPptxEdit, request, t, {write(request.path)});
    }
    // ---- PDF. Without an output path the input is overwritten, so it must be writable.
    std::string pdf_read(const tools::PdfReadRequest& r, const Token& t) override {
        auto request = r;
        return run(kPdfRead, request, t, {read(request.path)});
    }
    std::string pdf_merge(const tools::PdfMergeRequest& r, const Token& t) override {
        auto request = r;
        // With an output path, both inputs are read from private copies and the output is
        // resolved. Without one, the first input is resolved for writing and the last slot is
        // null. Slots are checked in this order, so the first refused path gives the error.
        return run(kPdfMerge, request, t, {source(request.path, request.output_path), read(request.merge_file),
                                           write(request.output_path)});
    }
    std::string pdf_extract_pages(const tools::PdfExtractPagesRequest& r, const Token& t) override {
        auto request = r;
        // The new file's default place is decided here, so that it passes the policy like any other output.
        if (!request.output_path) {
            // "/docs/report.pdf" gives "/docs/report_pages.pdf". Only the last extension is
            // dropped, so "a.v2.pdf" gives "a.v2_pages.pdf". As an output path is now set in every
            // case, the input is only read.
            std::filesystem::path input(request.path);
            request.output_path = (input.parent_path() / (input.stem().string() + "_pages.pdf")).string();
        }
        return run(kPdfExtractPages, request, t, {read(request.path), write(request.output_path)});
    }
    std::string pdf_rotate(const tools::PdfRotateRequest& r, const Token& t) override {
        auto request = r;
        return run(kPdfRotate, request, t, {source(request.path, request.output_path), write(request.output_path)});
    }
    std::string pdf_delete_pages(const tools::PdfDeletePagesRequest& r, const Token& t) override {
        auto request = r;
        return run(kPdfDeletePages, request, t,
                   {source(request.path, request.output_path), write(request.output_path)});
    }
    std::string pdf_reorder(const tools::PdfReorderRequest& r, const Token& t) override {
        auto request = r;
        return run(kPdfReorder, request, t, {source(request.path, request.output_path), write(request.output_path)});
    }
    // ---- In-process tools
    std::string pdf_ocr(const tools::PdfOcrRequest& r, const Token& t) override {
        // The downloaded copy lives in the program's own folder, which the policy refuses: it is ours, not a path
        // the model chose, so it is read directly.
        const auto& onedrive = options_.onedrive;
        // The prefix is tested before the policy is asked, and this branch returns in every case:
        // a failed download does not fall back to a local file.
        if (r.path.starts_with(tools::files::kOneDrivePrefix)) {
            if (!onedrive || !onedrive->available())
                return error_json("OneDrive download not available (not authenticated)");
            auto copy = onedrive->download(std::string_view(r.path).substr(tools::files::kOneDrivePrefix.size()), t);
            if (!copy) return error_json(copy.error().message());
            return run_pdf_ocr(r, copy->path(), options_.vision, t, options_.local_vision);
        }
        auto file = open_for_reading(r.path);
        if (!file) {
            // A name that is no file here may be a OneDrive file the index knows by that name.
            struct stat info {};
            // `lstat` does not follow links, so a dangling link counts as present. When something
            // exists at the path, the policy's refusal stands and no OneDrive file of the same
            // name is used instead.
            if (onedrive && onedrive->available() && ::lstat(r.path.c_str(), &info) != 0) {
                // A path ending in a slash has an empty file name; the whole path is then used as
                // the name. "/x/scan.pdf" is looked up as "scan.pdf".
                const auto name = std::filesystem::path(r.path).filename().string();
                // A failed lookup is dropped on purpose of the answer: control falls through to
                // the policy's own message about the path that was asked for.
                if (auto copy = onedrive->download_by_name(name.empty() ? r.path : name, t))
                    return run_pdf_ocr(r, copy->path(), options_.vision, t, options_.local_vision);
            }
            return error_json(file.error().message());
        }
        return run_pdf_ocr(r, *file, options_.vision, t, options_.local_vision);
    }
    std::string docx_extract_images(const tools::DocxExtractImagesRequest& r, const Token& t) override {
        auto file = open_for_reading(r.path);
        if (!file) return error_json(file.error().message());
        return run_docx_extract_images(r, *file, options_.vision, t);
    }
    std::string describe_document(const tools::DescribeDocumentRequest& r, const Token&) override {
        auto file = open_for_reading(r.path);
        if (!file) return error_json(file.error().message());
        return run_describe_document(*file);
    }

private:
    // A path field of a request: checked for `use` and replaced by the resolved path.
    struct Slot {
        // Points into the method's request copy; null stands for an optional field that was not
        // given. It stays valid only while that copy is not moved and its containers do not grow
        // or shrink.
        std::string* text = nullptr;
        PathUse use = PathUse::Read;
    };
    static Slot read(std::string& text) { return {&text, PathUse::Read}; }
    static Slot write(std::string& text) { return {&text, PathUse::Write}; }
    // An absent optional yields a null slot, so callers can list optional paths without testing
    // them first.
    static Slot read(std::optional<std::string>& text) { return {text ? &*text : nullptr, PathUse::Read}; }
    static Slot write(std::optional<std::string>& text) { return {text ? &*text : nullptr, PathUse::Write}; }
    // The input of an operation that overwrites it unless an output path is given.
    static Slot source(std::string& text, const std::optional<std::string>& output) {
        // The same input is Read when an output path is given and Write when not, since the script
        // then replaces the input itself.
        return {&text, output ? PathUse::Read : PathUse::Write};
    }
    // Image blocks name a file to read under "path".
    static void add_block_paths(core::Json& block, std::vector<Slot>& slots) {
        // The only test is for a string "path" member, whatever kind of block holds it. Blocks
        // without one add nothing.
        if (!block.is_object()) return;
        auto path = block.find("path");
        // `get_ptr` gives the address of the string stored inside the JSON value, so the
        // assignment in `run` changes the block in place.
        if (path != block.end() && path->is_string()) slots.push_back({path->get_ptr<std::string*>(), PathUse::Read});
    }

    core::Result<paths::OpenedFile> open_for_reading(std::string_view path) const {
        // Calling an empty std::function throws, so a policy that was not set is answered as a
        // refusal.
        if (!options_.paths.open_for_reading) return core::fail("No hay una política de rutas configurada");
        return options_.paths.open_for_reading(path);
    }
    core::Result<std::filesystem::path> resolve_for_writing(std::string_view path) const {
        if (!options_.paths.resolve_for_writing) return core::fail("No hay una política de rutas configurada");
        return options_.paths.resolve_for_writing(path);
    }

    // The script reads each input from a private copy of the file the policy opened (its name, not the file's, is
    // what it opens), and writes each output at the resolved path.
    template <class R>
    std::string run(const ScriptTool& tool, R& request, const Token& token, std::vector<Slot> slots) {
        // The copies are held until `run` returns, which is after the script has finished with
        // them.
        std::vector<paths::PrivateCopy> copies;
        std::vector<CopyFolder> folders;
        // All paths are settled before the script starts; the first one that fails ends the call.
        for (const auto& slot : slots) {
            if (slot.text == nullptr) continue;
            if (slot.use == PathUse::Write) {
                // The resolved path is the real one, so it needs no entry in `folders` for
                // translating the answer.
                auto resolved = resolve_for_writing(*slot.text);
                if (!resolved) return error_json(resolved.error().message());
                *slot.text = resolved->string();
                continue;
            }
            auto opened = open_for_reading(*slot.text);
            if (!opened) return error_json(opened.error().message());
            // Checked before copying, so that an oversized file is refused without the work. The
            // same limit also goes to `PrivateCopy::of`.
            if (opened->size > kMaxScriptInputBytes) {
                return error_json(fmt::format("El archivo «{}» es demasiado grande ({} MB; el máximo es {} MB).",
                                              *slot.text, opened->size >> 20, kMaxScriptInputBytes >> 20));
            }
            auto copy = paths::PrivateCopy::of(*opened, kMaxScriptInputBytes);
            if (!copy) {
                // `*slot.text` still holds the caller's path here, since it is overwritten only
                // once the copy exists. The message therefore never shows a private path.
                return error_json(
                    fmt::format("No se pudo leer «{}»: {}", *slot.text, copy.error().message()));
            }
            // The copy's path has to be read before the copy is moved into `copies` below.
            folders.push_back({copy->path().parent_path().string(), opened->path.parent_path().string()});
            *slot.text = copy->path().string();
            copies.push_back(std::move(*copy));
        }
        std::string json;
        try {
            // Serialization can throw; it is turned into an error result here so that the
            // exception does not leave the tool call.
            json = core::json::write_record(request);
        } catch (const std::exception& e) {
            return error_json(fmt::format("{} requiere Python: Serialize error: {}", tool.family, e.what()));
        }
        // Tested after the paths, so a refused path is reported as such even where Python is
        // absent.
        if (!options_.python) {
            return error_json(fmt::format(
                "{} requiere Python: El entorno de Python no está disponible. Las funciones de Office requieren "
                "Python.",
                tool.family));
        }
        auto output = try_python(*options_.python, tool.script, tool.operation, json, tool.timeout_secs, token);
        // A successful output is JSON, so folders are matched in escaped form; the error messages
        // below are plain text and use the raw form.
        if (output) return with_own_paths(std::move(*output), folders, true);
        // The handler's own refusal is the tool's answer, in its words.
        if (output.error().is(python::PythonError::Refused))
            return error_json(with_own_paths(output.error().message(), folders, false));
        // Other failures, unlike a refusal, get the family prefix, for example "PDF requiere
        // Python: ...".
        return error_json(fmt::format("{} requiere Python: {}", tool.family,
                                      with_own_paths(output.error().message(), folders, false)));
    }

    DocumentsServerOptions options_;
};

}  // namespace

// The class is local to this source file, so this is the one way to create it; callers see only
// the interface.
std::shared_ptr<tools::DocumentOperations> make_documents_server(DocumentsServerOptions options) {
    return std::make_shared<DocumentsServer>(std::move(options));
}

}  // namespace lumora::documents
