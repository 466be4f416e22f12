#include "extract/pdf_backend.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <mutex>

#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "extract/extract_error.h"

namespace lumora::extract {

std::mutex& poppler_lock() {
    static std::mutex lock;
    return lock;
}

namespace {

void quiet(const std::string&, void*) {}

std::string to_utf8(const poppler::ustring& text) {
    auto bytes = text.to_utf8();
    return core::repair_utf8(std::string_view(bytes.data(), bytes.size()));
}

class PopplerDocument final : public PdfDocument {
public:
    PopplerDocument(std::unique_lock<std::mutex> lock, std::unique_ptr<poppler::document> document)
        : lock_(std::move(lock)), document_(std::move(document)) {}
    ~PopplerDocument() override {
        document_.reset();  // closed before the lock is released
    }

    std::uint64_t page_count() const override {
        auto count = document_->pages();
        return count > 0 ? static_cast<std::uint64_t>(count) : 0;
    }

    std::optional<std::string> page_text(std::uint64_t index) const override {
        std::unique_ptr<poppler::page> page(document_->create_page(static_cast<int>(index)));
        if (!page) return std::nullopt;
        return to_utf8(page->text());
    }

    std::optional<std::string> info(const std::string& key) const override {
        auto value = to_utf8(document_->info_key(key));
        if (core::trim(value).empty()) return std::nullopt;
        return value;
    }

private:
    std::unique_lock<std::mutex> lock_;
    std::unique_ptr<poppler::document> document_;
};

class PopplerBackend final : public PdfBackend {
public:
    core::Result<std::unique_ptr<PdfDocument>> open(const std::filesystem::path& path) const override {
        std::unique_lock lock(poppler_lock());
        poppler::set_debug_error_function(quiet, nullptr);
        std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path.string()));
        if (!document)
            return core::fail(make_error(ExtractError::Package, "El archivo no es un PDF válido o está dañado"));
        if (document->is_locked())
            return core::fail(make_error(ExtractError::Package, "El PDF está protegido con contraseña"));
        return std::unique_ptr<PdfDocument>(new PopplerDocument(std::move(lock), std::move(document)));
    }
};

}  // namespace

const PdfBackend& default_pdf_backend() {
    static const PopplerBackend backend;
    return backend;
}

}  // namespace lumora::extract
