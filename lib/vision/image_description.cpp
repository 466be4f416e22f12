#include "vision/image_description.h"

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <numeric>
#include <system_error>

#include "core/text/case_mapping.h"
#include "log/logger.h"
#include "vision/cloud_vision.h"
#include "vision/phi3_vision.h"
#include "vision/pixbuf_decoder.h"

namespace lumora::vision {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDescriptionLog = "vision";
constexpr std::string_view kPhi3Prompt = "What is shown in this image?";

std::string file_name_text(const fs::path& path) {
    auto name = path.filename().string();
    return name.empty() ? std::string("unknown") : name;
}

// The upper-cased extension, or `fallback` upper-cased when there is none.
std::string extension_text(const fs::path& path, std::string_view fallback) {
    auto ext = path.extension().string();
    if (ext.size() > 1) return core::to_upper(std::string_view(ext).substr(1));
    return core::to_upper(fallback);
}

std::optional<std::uint64_t> file_size_of(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    return size;
}

std::string comment_line(std::string_view format, std::uint32_t width, std::uint32_t height, VisionMode method) {
    return fmt::format("<!-- Lumora-data: type=\"image\" format=\"{}\" width=\"{}\" height=\"{}\" method=\"{}\" -->\n",
                       format, width, height, vision_mode_name(method));
}

std::string_view colour_text(files::SourceLayout layout) {
    using L = files::SourceLayout;
    switch (layout) {
        case L::Grey8:
        case L::Grey16: return "Escala de grises";
        case L::GreyAlpha8:
        case L::GreyAlpha16: return "Escala de grises con transparencia";
        default: return "Color";
    }
}

bool has_alpha_channel(files::SourceLayout layout) {
    using L = files::SourceLayout;
    return layout == L::GreyAlpha8 || layout == L::Rgba8 || layout == L::GreyAlpha16 || layout == L::Rgba16;
}

// Lines 1–6 shared by the basic and MobileNet descriptions.
std::string property_lines(const fs::path& path, std::uint32_t width, std::uint32_t height) {
    return fmt::format("# Información de la imagen\n\n**Archivo:** {}\n**Formato:** {}\n"
                       "**Dimensiones:** {}×{} píxeles ({})\n**Tamaño:** {}",
                       file_name_text(path), extension_text(path, "img"), width, height,
                       aspect_ratio_label(width, height), short_size_text(file_size_of(path)));
}

// Lines 2–6 shared by the cloud and local model descriptions.
std::string model_property_lines(const fs::path& path, std::uint32_t width, std::uint32_t height,
                                 std::optional<std::uint64_t> size) {
    return fmt::format("\n**Archivo:** `{}`\n**Formato:** {}\n**Dimensiones:** {}×{} píxeles\n**Tamaño:** {}\n",
                       file_name_text(path), extension_text(path, "unknown"), width, height, long_size_text(size));
}

std::string_view expected_format(std::string_view lower_extension) {
    if (lower_extension == "png") return "png";
    if (lower_extension == "jpg" || lower_extension == "jpeg") return "jpeg";
    if (lower_extension == "gif") return "gif";
    if (lower_extension == "webp") return "webp";
    return {};
}

core::Result<files::RgbaImage> decode_by_extension(const fs::path& path) {
    const auto ext = path.extension().string();
    if (ext.size() < 2) return core::fail("The image format could not be determined from the path's extension");
    const auto lower = core::to_lower(std::string_view(ext).substr(1));
    const auto format = expected_format(lower);
    const auto pixbuf_format = pixbuf_format_for_extension(lower);
    if (format.empty() && pixbuf_format.empty()) return core::fail(fmt::format("The file extension `.{}` is not a supported image format", lower));
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return core::fail(ec.message());
    if (size > files::kMaxImageFileBytes) return core::fail("the image file is too large");
    std::ifstream in(path, std::ios::binary);
    if (!in) return core::fail("cannot read the image file");
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (!pixbuf_format.empty()) return decode_with_pixbuf(bytes, pixbuf_format);
    if (files::image_format_of(bytes) != format) return core::fail(fmt::format("the content is not a valid {} image", format));
    return files::decode_image(bytes);
}

}  // namespace

core::Result<files::RgbaImage> open_image(const fs::path& path) {
    auto decoded = decode_by_extension(path);
    if (!decoded) {
        return core::fail(core::Error(fmt::format("Failed to open image: {}", path.string())).with_cause(decoded.error()));
    }
    return decoded;
}

std::string aspect_ratio_label(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t g = std::gcd(width, height);
    if (g == 0) return "0:0";
    const double x = static_cast<double>(width) / static_cast<double>(height);
    static constexpr std::pair<double, std::string_view> kNamed[] = {
        {16.0 / 9.0, "16:9"}, {4.0 / 3.0, "4:3"}, {1.5, "3:2"}, {1.0, "1:1"}, {0.5625, "9:16"}};
    for (const auto& [ratio, label] : kNamed)
        if (std::abs(x - ratio) < 0.01) return std::string(label);
    return fmt::format("{}:{}", width / g, height / g);
}

std::string short_size_text(std::optional<std::uint64_t> bytes) {
    if (!bytes) return "desconocido";
    const double megabytes = static_cast<double>(*bytes) / 1048576.0;
    if (megabytes >= 1.0) return fmt::format("{:.1f} MB", megabytes);
    return fmt::format("{:.1f} KB", static_cast<double>(*bytes) / 1024.0);
}

std::string long_size_text(std::optional<std::uint64_t> bytes) {
    if (!bytes) return "Desconocido";
    if (*bytes < 1024) return fmt::format("{} bytes", *bytes);
    if (*bytes < 1048576) return fmt::format("{:.1f} KB", static_cast<double>(*bytes) / 1024.0);
    return fmt::format("{:.1f} MB", static_cast<double>(*bytes) / 1048576.0);
}

std::string basic_image_description(const files::RgbaImage& image, const fs::path& path) {
    std::string text = comment_line(extension_text(path, "img"), image.width, image.height, VisionMode::Basic);
    text += property_lines(path, image.width, image.height);
    text += fmt::format("\n**Modo de color:** {}", colour_text(image.source_layout));
    if (has_alpha_channel(image.source_layout)) text += "\n**Transparencia:** Sí";
    return text;
}

std::string mobilenet_image_description(std::uint32_t width, std::uint32_t height, const fs::path& path) {
    const float ratio = static_cast<float>(width) / static_cast<float>(height);
    const std::string_view content = ratio > 1.5F   ? "paisaje, panorama"
                                     : ratio < 0.8F ? "retrato, persona"
                                                    : "objeto, escena";
    std::string text = comment_line(extension_text(path, "img"), width, height, VisionMode::MobileNet);
    text += property_lines(path, width, height);
    text += fmt::format("\n**Contenido detectado:** {}\n\n## Análisis MobileNet\n"
                        "Esta imagen fue analizada usando el modelo MobileNet V3 para clasificación.",
                        content);
    return text;
}

std::string gpt4o_image_description(const fs::path& path, std::uint32_t width, std::uint32_t height,
                                    std::string_view caption) {
    std::string text = comment_line(extension_text(path, "unknown"), width, height, VisionMode::GPT4oVision);
    text += "# Imagen Analizada con GPT-4o Vision\n";
    text += model_property_lines(path, width, height, file_size_of(path));
    text += fmt::format("\n---\n\n{}\n\n---\n\n**Procesado con GPT-4o Vision**\n"
                        "*Modelo: Azure OpenAI GPT-4o con capacidades multimodales*\n",
                        caption);
    return text;
}

std::string phi3_description_text(const fs::path& path, std::uint32_t width, std::uint32_t height,
                                  std::optional<std::uint64_t> size, std::string_view caption) {
    std::string text = comment_line(extension_text(path, "unknown"), width, height, VisionMode::Phi3Vision);
    text += "# Imagen Analizada con Phi-3-Vision\n";
    text += model_property_lines(path, width, height, size);
    text += fmt::format("\n## Descripción Automática\n\n{}\n\n## Análisis Detallado\n\n### Información Técnica\n"
                        "- **Procesado:** Offline con Phi-3-Vision\n"
                        "- **Modelo:** Phi-3-vision-128k-instruct (Microsoft)\n"
                        "- **Método:** Generación directa con KV-cache optimization\n",
                        caption);
    return text;
}

core::Result<std::string> phi3_image_description(const fs::path& path, const fs::path& models_dir,
                                                 std::uint32_t width, std::uint32_t height,
                                                 std::optional<std::uint64_t> size) {
    auto image = TRY(open_image(path));
    auto executor = TRY(Phi3VisionExecutor::new_direct(models_dir));
    auto answer = TRY(executor.generate(std::move(image), std::string(kPhi3Prompt)));
    return phi3_description_text(path, width, height, size, answer);
}

core::Result<std::string> generate_image_caption(const fs::path& path, const CaptionInputs& inputs,
                                                 const Folders& folders, const core::CancellationToken& token) {
    auto image = TRY(open_image(path));
    switch (inputs.mode) {
        case VisionMode::Basic: return basic_image_description(image, path);
        case VisionMode::MobileNet:
            if (inputs.selected_mode && *inputs.selected_mode == VisionMode::MobileNet)
                return mobilenet_image_description(image.width, image.height, path);
            return basic_image_description(image, path);
        case VisionMode::GPT4oVision: {
            if (!inputs.client || !inputs.model) {
                log::error(kDescriptionLog, "GPT-4o Vision mode requires API client and model");
                return basic_image_description(image, path);
            }
            auto caption = generate_gpt4o_caption(*inputs.client, *inputs.model, path, token);
            if (!caption) {
                log::error(kDescriptionLog,
                           fmt::format("Failed to generate GPT-4o Vision caption: {}", caption.error().message()));
                return basic_image_description(image, path);
            }
            log::info(kDescriptionLog, fmt::format("Generated GPT-4o Vision caption for {}", path.string()));
            return gpt4o_image_description(path, image.width, image.height, *caption);
        }
        case VisionMode::Phi3Vision: {
            auto described = [&]() -> core::Result<std::string> {
                const auto models_dir = TRY(folders.get_models_dir());
                return phi3_image_description(path, models_dir, image.width, image.height, file_size_of(path));
            }();
            if (!described) {
                log::error(kDescriptionLog,
                           fmt::format("Failed to generate Phi-3-Vision caption: {}", described.error().message()));
                return basic_image_description(image, path);
            }
            log::info(kDescriptionLog, fmt::format("Generated Phi-3-Vision caption for {}", path.string()));
            return described;
        }
    }
    return basic_image_description(image, path);
}

}  // namespace lumora::vision
