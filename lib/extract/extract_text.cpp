#include "extract/extract_text.h"

#include <fmt/format.h>

#include <future>
#include <string_view>

#include "config/extraction_methods.h"
#include "extract/extract_error.h"
#include "extract/extractors.h"
#include "extract/isolated_extraction.h"
#include "log/logger.h"

namespace lumora::extract {

namespace {

bool one_of(std::string_view extension, std::initializer_list<std::string_view> candidates) {
    for (auto candidate : candidates)
        if (candidate == extension) return true;
    return false;
}

core::Result<ExtractedDocument> contained(IsolatedFormat format, const std::filesystem::path& path,
                                          std::uint64_t max_tokens, const ExtractionSettings& settings) {
    if (settings.containment == Containment::InProcess) return run_in_process(format, path, max_tokens, settings.limits);
    return run_isolated(format, path, max_tokens, settings.limits);
}

constexpr std::string_view task_failed = "No se pudo iniciar la extracción del texto";

core::Result<ExtractedDocument> dispatch(const std::filesystem::path& path, std::uint64_t max_tokens,
                                         const ExtractionSettings& settings) {
    const auto extension = extension_of(path);
    const auto& limits = settings.limits;
    if (extension == "pdf") return contained(IsolatedFormat::Pdf, path, max_tokens, settings);
    if (extension == "doc")
        return fallback_document(path, extraction_method::doc_binary_unsupported,
                                 "Legacy .doc format not supported (binary). Only .docx is supported.");
    if (extension == "docx") return contained(IsolatedFormat::Docx, path, max_tokens, settings);
    if (extension == "ppt")
        return fallback_document(path, extraction_method::ppt_binary_unsupported,
                                 "Legacy .ppt format not supported (binary). Only .pptx is supported.");
    if (extension == "pptx") return contained(IsolatedFormat::Pptx, path, max_tokens, settings);
    if (one_of(extension, {"xlsx", "xls"}))
        return contained(IsolatedFormat::Spreadsheet, path, max_tokens, settings);
    // Document trees of JSON, XML and HTML grow to many times the file's size: built in the helper's bounded memory.
    if (one_of(extension, {"html", "htm", "xhtml"})) return contained(IsolatedFormat::Html, path, max_tokens, settings);
    if (extension == "json") return contained(IsolatedFormat::Json, path, max_tokens, settings);
    if (extension == "csv") return extract_csv(path, max_tokens, limits);
    if (extension == "xml") return contained(IsolatedFormat::Xml, path, max_tokens, settings);
    // The YAML parser hangs on some malformed texts, so it runs where a hang is contained too.
    if (one_of(extension, {"yaml", "yml"})) return contained(IsolatedFormat::Yaml, path, max_tokens, settings);
    if (one_of(extension, {"txt", "md", "toml", "ini", "cfg", "log", "rst", "tex", "rtf", "rs", "py", "js", "ts",
                           "jsx", "tsx", "java", "c", "cpp", "h", "hpp", "cs", "go", "rb", "php", "swift", "kt",
                           "scala", "r", "m", "sh", "bash", "zsh", "fish", "ps1", "bat", "cmd", "sql", "graphql",
                           "proto", "css", "scss", "sass", "less"}))
        return extract_plain_text(path, max_tokens, limits);
    return fallback_document(path, extraction_method::unsupported_format, "Unsupported file type: " + extension);
}

}  // namespace

core::Result<ExtractedDocument> extract_text(const std::filesystem::path& path, std::uint64_t max_tokens,
                                             const ExtractionSettings& settings) {
    auto document = dispatch(path, max_tokens, settings);
    // The user sees the message; the reader's own words (the cause) are kept here.
    if (!document)
        log::warn("extract", fmt::format("Text extraction failed for {}: {}", file_name_of(path, "file"),
                                         document.error().cause() ? document.error().chain()
                                                                  : document.error().message()));
    return document;
}

core::Result<ExtractedDocument> extract_text_v2(core::Executor& blocking_pool, const std::filesystem::path& path,
                                                const ExtractionOptions& options,
                                                const ExtractionSettings& settings) {
    auto promise = std::make_shared<std::promise<core::Result<ExtractedDocument>>>();
    auto future = promise->get_future();
    auto spawned = blocking_pool.spawn([promise, path, max_tokens = options.max_tokens, settings]() mutable {
        try {
            promise->set_value(extract_text(path, max_tokens, settings));
        } catch (const std::exception& e) {
            promise->set_value(core::fail(make_error(ExtractError::TaskFailed, std::string(task_failed),
                                                     std::string("task failed: ") + e.what())));
        } catch (...) {
            promise->set_value(core::fail(make_error(ExtractError::TaskFailed, std::string(task_failed), "task failed")));
        }
    });
    if (!spawned)
        return core::fail(make_error(ExtractError::TaskFailed, std::string(task_failed),
                                     "task failed: " + spawned.error().message()));
    return future.get();
}

}  // namespace lumora::extract
