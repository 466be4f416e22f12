#include "extract/office_package.h"

#include <fmt/format.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <pugixml.hpp>

#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "extract/extract_error.h"

namespace lumora::extract {

namespace {

// The reasons a part's read failure gives the user; the library's own words go to the cause.
constexpr std::string_view damaged_reason = "sus datos comprimidos están dañados";
constexpr std::string_view not_utf8_reason = "no es texto UTF-8 válido";

}  // namespace

struct OfficePackage::Impl {
    zip_t* archive = nullptr;
    ExtractionLimits limits;
    std::uint64_t inflated_total = 0;
    ~Impl() {
        if (archive) zip_discard(archive);
    }
};

OfficePackage::OfficePackage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OfficePackage::OfficePackage(OfficePackage&&) noexcept = default;
OfficePackage& OfficePackage::operator=(OfficePackage&&) noexcept = default;
OfficePackage::~OfficePackage() = default;

core::Result<OfficePackage> OfficePackage::open(const std::filesystem::path& path, const ExtractionLimits& limits) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return core::fail(unreadable_file(ec.value()));
    if (size > limits.max_package_bytes)
        return core::fail(make_error(ExtractError::TooLarge, "El archivo es demasiado grande para extraer su texto"));
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive) {
        zip_error_t details;
        zip_error_init_with_code(&details, error);
        std::string message = zip_error_strerror(&details);
        zip_error_fini(&details);
        if (error == ZIP_ER_OPEN || error == ZIP_ER_READ)
            return core::fail(make_error(ExtractError::Io, "No se pudo leer el archivo", "Invalid Zip archive: " + message));
        return core::fail(damaged_package("Invalid Zip archive: " + message));
    }
    auto impl = std::make_unique<Impl>();
    impl->archive = archive;
    impl->limits = limits;
    auto entries = zip_get_num_entries(archive, 0);
    if (entries < 0 || static_cast<std::uint64_t>(entries) > limits.max_zip_entries)
        return core::fail(make_error(ExtractError::Hostile, "El archivo comprimido tiene demasiadas entradas"));
    return OfficePackage(std::move(impl));
}

std::vector<std::string> OfficePackage::entry_names() const {
    std::vector<std::string> names;
    auto entries = zip_get_num_entries(impl_->archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i)
        if (const char* name = zip_get_name(impl_->archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW))
            names.emplace_back(name);
    return names;
}

bool OfficePackage::has_entry(std::string_view name) const {
    return zip_name_locate(impl_->archive, std::string(name).c_str(), ZIP_FL_ENC_RAW) >= 0;
}

core::Result<std::optional<std::string>> OfficePackage::read(std::string_view name) {
    const std::string entry(name);
    auto index = zip_name_locate(impl_->archive, entry.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return std::optional<std::string>();
    // Damaged data keeps the "Failed to read {entry}: {reason}" form the readers quote; a bound is the one
    // too-large sentence, whichever entry passes it.
    auto failed = [&](std::string_view reason) {
        return core::fail(make_error(ExtractError::Package, fmt::format("Failed to read {}: {}", entry, damaged_reason),
                                     fmt::format("Failed to read {}: {}", entry, reason)));
    };
    auto refused = [&](std::string_view reason) {
        return core::fail(too_large_to_read(fmt::format("Failed to read {}: {}", entry, reason)));
    };
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(impl_->archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0)
        return failed(zip_strerror(impl_->archive));
    const auto& limits = impl_->limits;
    std::uint64_t declared = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
    std::uint64_t stored = (stat.valid & ZIP_STAT_COMP_SIZE) ? stat.comp_size : 0;
    if (declared > limits.max_entry_bytes) return refused("entry too large");
    if (declared > (1u << 20) && declared / std::max<std::uint64_t>(stored, 1) > limits.max_compression_ratio)
        return refused("compression ratio too high");
    zip_file_t* file = zip_fopen_index(impl_->archive, static_cast<zip_uint64_t>(index), 0);
    if (!file) return failed(zip_strerror(impl_->archive));
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(declared, 64u << 20)));
    char buffer[65536];
    for (;;) {
        auto n = zip_fread(file, buffer, sizeof buffer);
        if (n < 0) {
            std::string reason = zip_file_strerror(file);
            zip_fclose(file);
            return failed(reason);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        impl_->inflated_total += static_cast<std::uint64_t>(n);
        // The directory may understate the size: the bounds hold for what actually inflates.
        bool too_big = bytes.size() > limits.max_entry_bytes || bytes.size() > declared ||
                       impl_->inflated_total > limits.max_total_uncompressed;
        bool too_dense = bytes.size() > (1u << 20) && bytes.size() / std::max<std::uint64_t>(stored, 1) >
                                                          limits.max_compression_ratio;
        if (too_big || too_dense) {
            zip_fclose(file);
            return refused(too_dense ? "compression ratio too high"
                           : impl_->inflated_total > limits.max_total_uncompressed ? "package inflates too much"
                                                                                   : "entry too large");
        }
    }
    zip_fclose(file);
    return std::optional<std::string>(std::move(bytes));
}

core::Result<std::optional<std::string>> OfficePackage::read_text(std::string_view name) {
    auto bytes = TRY(read(name));
    if (!bytes) return bytes;
    std::string_view text = *bytes;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (!core::is_valid_utf8(text))
        return core::fail(make_error(ExtractError::InvalidText, fmt::format("Failed to read {}: {}", name, not_utf8_reason),
                                     fmt::format("Failed to read {}: stream did not contain valid UTF-8", name)));
    return std::optional<std::string>(std::string(text));
}

core::Result<std::optional<std::string>> read_optional_part(OfficePackage& package, std::string_view name,
                                                            bool as_text) {
    auto bytes = as_text ? package.read_text(name) : package.read(name);
    if (!bytes && refused_at_bound(bytes.error())) return core::fail(bytes.error());
    if (!bytes) return std::optional<std::string>();
    return bytes;
}

std::string_view part_failure_reason(const core::Error& error) {
    return error.is(ExtractError::InvalidText) ? not_utf8_reason : damaged_reason;
}

core::Error part_failure(std::string_view frame, const core::Error& error) {
    if (refused_at_bound(error)) return error;
    auto framed = make_error(ExtractError::Package, std::string(frame) + std::string(part_failure_reason(error)));
    if (const auto* cause = error.cause()) framed.with_cause(*cause);
    return framed;
}

core::Result<CoreProperties> read_core_properties(OfficePackage& package) {
    auto text = package.read_text("docProps/core.xml");
    if (!text) return core::fail(part_failure("Failed to read core.xml: ", text.error()));
    CoreProperties properties;
    if (!*text) return properties;
    pugi::xml_document document;
    if (!document.load_buffer((*text)->data(), (*text)->size(), pugi::parse_default, pugi::encoding_utf8))
        return properties;
    auto root = document.document_element();
    auto take = [&](const char* name, std::optional<std::string>& field) {
        auto node = root.child(name);
        auto value = core::trim(node.text().get());
        if (node && !value.empty()) field = std::string(value);
    };
    take("dc:title", properties.title);
    take("dc:creator", properties.creator);
    take("dc:subject", properties.subject);
    take("cp:keywords", properties.keywords);
    take("dcterms:created", properties.created);
    take("dcterms:modified", properties.modified);
    return properties;
}

std::string page_marker(std::uint64_t number) { return fmt::format("### Página {}\n\n", number); }

std::string resolve_part(std::string_view base_folder, std::string_view target) {
    std::vector<std::string> parts;
    auto push_path = [&](std::string_view path) {
        std::size_t start = 0;
        while (start <= path.size()) {
            auto end = path.find('/', start);
            if (end == std::string_view::npos) end = path.size();
            auto part = path.substr(start, end - start);
            if (part == "..") {
                if (!parts.empty()) parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.emplace_back(part);
            }
            start = end + 1;
        }
    };
    if (!target.starts_with('/')) push_path(base_folder);
    push_path(target);
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

}  // namespace lumora::extract
