#include "settings/answer_styles.h"

#include <fmt/format.h>

#include "settings/settings_error.h"

namespace lumora::settings {

namespace {

core::Error style_not_found(std::string_view id) {
    return core::Error(SettingsError::StyleNotFound, fmt::format("Estilo no encontrado: {}", id));
}

}  // namespace

core::Result<void> set_active_style(config::AIStylesConfig& styles, const std::optional<std::string>& style_id) {
    if (style_id && config::find_style_entry(styles.styles, *style_id) == nullptr)
        return core::fail(style_not_found(*style_id));
    styles.active_style_id = style_id;
    return {};
}

config::AIStyleEntry add_custom_style(config::AIStylesConfig& styles, const StyleForm& form, std::string id,
                                      std::int64_t created_at) {
    config::AIStyleEntry entry{std::move(id), form.name, form.description, form.instructions, false, created_at};
    styles.styles.push_back(entry);
    return entry;
}

core::Result<config::AIStyleEntry> update_custom_style(config::AIStylesConfig& styles, std::string_view id,
                                                       const StyleForm& form) {
    config::AIStyleEntry* entry = config::find_style_entry(styles.styles, id);
    if (entry == nullptr) return core::fail(style_not_found(id));
    if (entry->is_preset)
        return core::fail(SettingsError::PresetNotEditable, "No se pueden editar los estilos predefinidos");
    entry->name = form.name;
    entry->description = form.description;
    entry->instructions = form.instructions;
    return *entry;
}

core::Result<void> delete_custom_style(config::AIStylesConfig& styles, std::string_view id) {
    const config::AIStyleEntry* entry = config::find_style_entry(styles.styles, id);
    if (entry == nullptr) return core::fail(style_not_found(id));
    if (entry->is_preset)
        return core::fail(SettingsError::PresetNotDeletable, "No se pueden eliminar los estilos predefinidos");
    std::erase_if(styles.styles, [&](const config::AIStyleEntry& e) { return e.id == id; });
    if (styles.active_style_id == id) styles.active_style_id.reset();
    return {};
}

}  // namespace lumora::settings
