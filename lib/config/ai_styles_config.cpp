/*
 * Provides the built-in response styles, the lookups by identifier and the JSON form of the styles
 * section. The presets enter a configuration through the member initialiser of `styles`, so they
 * are ordinary entries of the same list as the user's own. The active style is kept as an
 * identifier and resolved through `find_style_entry` on each request, so no pointer has to be kept
 * up to date when the list changes.
 */
#include "config/ai_styles_config.h"

namespace lumora::config {

std::vector<AIStyleEntry> default_style_presets() {
    // The entries are filled by position: id, name, description, instructions, then `is_preset`
    // true and `created_at` 0. Reordering the members of AIStyleEntry would silently swap the
    // texts, since the first four are all strings.
    return {
        {"preset-conciso", "Conciso", "Respuestas cortas y directas",
         "ESTILO DE RESPUESTA: Sé extremadamente conciso y directo. Usa frases cortas. No repitas información. Ve al "
         "punto sin introducciones ni conclusiones innecesarias. Usa listas y bullet points cuando sea posible en "
         "lugar de párrafos largos.",
         true, 0},
        {"preset-formal", "Formal", "Tono profesional y académico",
         "ESTILO DE RESPUESTA: Usa un tono formal, profesional y académico. Estructura tus respuestas de manera clara "
         "y organizada. Evita coloquialismos y expresiones informales. Usa vocabulario técnico cuando sea apropiado y "
         "proporciona contexto para términos especializados.",
         true, 0},
        {"preset-detallado", "Detallado", "Explicaciones exhaustivas con ejemplos",
         "ESTILO DE RESPUESTA: Proporciona explicaciones exhaustivas y detalladas. Incluye ejemplos concretos cuando "
         "sea posible. Desglosa conceptos complejos paso a paso. Ofrece contexto adicional y consideraciones "
         "relevantes que enriquezcan la respuesta.",
         true, 0},
        {"preset-creativo", "Creativo", "Tono amigable con analogías y ejemplos creativos",
         "ESTILO DE RESPUESTA: Sé amigable y creativo en tus respuestas. Usa analogías y metáforas para explicar "
         "conceptos. Haz las explicaciones interesantes y memorables. Mantén un tono cercano y accesible sin perder "
         "precisión.",
         true, 0},
    };
}

// A linear search in list order, so the earlier of two entries with the same identifier wins. The
// result points into the caller's vector and does not outlive a change that moves its elements.
const AIStyleEntry* find_style_entry(const std::vector<AIStyleEntry>& styles, std::string_view id) {
    for (const auto& entry : styles)
        if (entry.id == id) return &entry;
    return nullptr;
}

AIStyleEntry* find_style_entry(std::vector<AIStyleEntry>& styles, std::string_view id) {
    // `as_const` leads to the const overload instead of back here, and the cast only restores the
    // access the caller already had.
    return const_cast<AIStyleEntry*>(find_style_entry(std::as_const(styles), id));
}

const AIStyleEntry* active_style_entry(const AIStylesConfig& config) {
    if (!config.active_style_id) return nullptr;
    // An identifier whose entry is gone gives null, just as no selection does. With `styles`
    // stored as an empty list and "preset-formal" active, the result is null, because the presets
    // are not searched separately.
    return find_style_entry(config.styles, *config.active_style_id);
}

}  // namespace lumora::config

namespace lumora::config {

using core::json::field;

const core::json::Record<AIStyleEntry>& json_record(core::json::Tag<AIStyleEntry>) {
    static const core::json::Record<AIStyleEntry> record(
        "AIStyleEntry",
        field("id", &AIStyleEntry::id),
        field("name", &AIStyleEntry::name),
        field("description", &AIStyleEntry::description),
        field("instructions", &AIStyleEntry::instructions),
        field("is_preset", &AIStyleEntry::is_preset).or_default(),
        field("created_at", &AIStyleEntry::created_at).or_default());
    return record;
}

const core::json::Record<AIStylesConfig>& json_record(core::json::Tag<AIStylesConfig>) {
    // `is_preset` and `created_at` may be absent from a stored entry, but the list is taken as a
    // whole: presets are not merged into a stored list that lacks them.
    static const core::json::Record<AIStylesConfig> record(
        "AIStylesConfig",
        // Absent: the presets; present: exactly the stored list (an empty list stays empty).
        field("styles", &AIStylesConfig::styles).or_default(),
        field("active_style_id", &AIStylesConfig::active_style_id));
    return record;
}

}  // namespace lumora::config
