#include "vision/cloud_vision.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>

#include "config/build_settings.h"
#include "core/codec/base64.h"
#include "core/text/case_mapping.h"
#include "log/logger.h"

namespace lumora::vision {

namespace {

constexpr std::string_view kCloudLog = "gpt4o_vision";
constexpr std::string_view kCaptionInstruction = "Describe esta imagen siguiendo el formato markdown especificado.";
constexpr float kCaptionTemperature = 0.3F;
constexpr std::int32_t kCaptionMaxTokens = 1500;

constexpr std::string_view kCaptionPromptBody[] = {
    "",
    "Tu tarea es generar descripciones detalladas de imágenes en formato markdown estructurado siguiendo esta "
    "plantilla:",
    "",
    "## Descripción General",
    "[Una descripción concisa de 1-2 oraciones sobre lo que muestra la imagen]",
    "",
    "## Análisis Detallado",
    "",
    "### Objetos Principales",
    "- **Objeto 1**: [descripción]",
    "- **Objeto 2**: [descripción]",
    "",
    "### Ambiente y Contexto",
    "- **Ubicación**: [interior/exterior, tipo de lugar]",
    "- **Iluminación**: [natural/artificial, calidad]",
    "- **Atmósfera**: [características del ambiente]",
    "",
    "### Elementos Adicionales",
    "[Cualquier detalle relevante: textos visibles, colores dominantes, composición, etc.]",
    "",
    "## 💡 Contexto de Uso",
    "[Si es relevante: posible uso académico, profesional, o temático de la imagen]",
    "",
    "Reglas importantes:",
    "- Sé preciso y objetivo",
    "- Describe solo lo que ves claramente",
    "- No inventes detalles que no estés seguro",
    "- Usa lenguaje técnico apropiado cuando sea necesario",
    "- Enfócate en elementos que puedan ser útiles para búsquedas semánticas",
};

// The first `count` Unicode scalar values of `text` (all of it when shorter).
std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t i = 0, seen = 0;
    while (i < text.size() && seen < count) {
        const auto c = static_cast<unsigned char>(text[i]);
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++seen;
    }
    return std::string(text.substr(0, std::min(i, text.size())));
}

}  // namespace

core::Result<std::string> image_mime_type(const std::filesystem::path& path) {
    const auto extension = path.extension().string();
    if (extension.size() < 2) return core::fail("Could not determine file extension");
    const auto ext = core::to_lower(extension.substr(1));
    if (ext == "png") return std::string("image/png");
    if (ext == "jpg" || ext == "jpeg") return std::string("image/jpeg");
    if (ext == "gif") return std::string("image/gif");
    if (ext == "webp") return std::string("image/webp");
    if (ext == "bmp") return std::string("image/bmp");
    return core::fail(fmt::format("Unsupported image format: {}", ext));
}

std::string caption_system_prompt() {
    std::string prompt = fmt::format(
        "Eres un asistente experto en análisis de imágenes para el sistema Lumora del {}.",
        config::build::organisation_group_name);
    for (auto line : kCaptionPromptBody) {
        prompt += '\n';
        prompt += line;
    }
    return prompt;
}

std::string answer_text(const llm::api::ChatResponse& response) {
    using namespace llm::api;
    if (response.choices.empty() || !response.choices.front().message.content) return {};
    const auto& content = response.choices.front().message.content->value;
    if (const auto* text = std::get_if<std::string>(&content)) return *text;
    std::string joined;
    bool first = true;
    for (const auto& part : std::get<std::vector<ContentPart>>(content)) {
        if (const auto* text = std::get_if<TextPart>(&part.value)) {
            if (!first) joined += ' ';
            joined += text->text;
            first = false;
        }
    }
    return joined;
}

core::Result<std::string> generate_gpt4o_caption(const llm::ChatCompletionsApi& client, std::string_view model,
                                                 const std::filesystem::path& path,
                                                 const core::CancellationToken& token) {
    log::debug(kCloudLog, fmt::format("Starting GPT-4o Vision caption for: {}", path.string()));
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
        return core::fail(core::Error(fmt::format("Failed to read image file: {}", path.string()))
                              .with_cause(core::Error(std::error_code(errno, std::generic_category()).message())));
    }
    const std::string encoded = core::base64_encode(bytes);
    log::debug(kCloudLog, fmt::format("Encoded image to base64: {} bytes -> {} chars", bytes.size(), encoded.size()));
    bytes.clear();
    const std::string mime = TRY(image_mime_type(path));

    using namespace llm::api;
    ChatRequest request;
    request.model = std::string(model);
    request.messages.push_back(ChatMessage{.role = "system", .content = MessageContent{caption_system_prompt()}});
    std::vector<ContentPart> parts;
    parts.push_back(ContentPart::text(std::string(kCaptionInstruction)));
    parts.push_back(ContentPart::image(fmt::format("data:{};base64,{}", mime, encoded), "high"));
    request.messages.push_back(ChatMessage{.role = "user", .content = MessageContent{std::move(parts)}});
    request.temperature = kCaptionTemperature;
    request.max_completion_tokens = kCaptionMaxTokens;

    log::info(kCloudLog, "Sending image to GPT-4o Vision API");
    auto response = llm::chat_completion(client, request, token);
    if (!response) {
        return core::fail(core::Error("Failed to get response from GPT-4o Vision API").with_cause(response.error()));
    }
    if (response->choices.empty()) return core::fail("No choices in GPT-4o Vision response");
    std::string caption = answer_text(*response);
    if (caption.empty()) return core::fail("GPT-4o Vision returned empty caption");
    log::info(kCloudLog, fmt::format("Successfully generated caption ({} chars)", caption.size()));
    log::debug(kCloudLog, fmt::format("Caption: {}", first_chars(caption, 200)));
    return caption;
}

}  // namespace lumora::vision
