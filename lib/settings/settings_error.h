// Error codes of the settings changes (models, answer styles); match them with `core::Error::is`. The messages are
// the texts the front end is answered with.
#pragma once

namespace lumora::settings {

enum class SettingsError {
    UnknownProvider,      // "Unknown provider: {}"
    ModelNotFound,        // "Model not found: {}"
    InvalidSystemModel,   // "Invalid system model: {}"
    CustomModelNotFound,  // "Custom model not found: {}"
    InvalidModelType,     // "Invalid model type: {}. Use 'system' or 'custom'"
    StyleNotFound,        // "Estilo no encontrado: {}"
    PresetNotEditable,    // "No se pueden editar los estilos predefinidos"
    PresetNotDeletable,   // "No se pueden eliminar los estilos predefinidos"
    ConnectionFailed,     // one of the connection test's Spanish verdicts
};

}  // namespace lumora::settings
