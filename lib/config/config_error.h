// Error codes of the configuration library (settings records, config.json, protected values).
// Errors are plain values (core::Error); match them with `error.is(ConfigErrorCode::...)`.
#pragma once

namespace lumora::config {

enum class ConfigErrorCode {
    PathUnavailable,   // the configuration file's path cannot be resolved (no data folder)
    ReadFailed,        // config.json exists but cannot be read
    CheckFailed,       // whether config.json exists cannot be told (its folder cannot be searched, an I/O error):
                       // it may hold the user's settings, so start-up must not go on with defaults
    ParseFailed,       // config.json (or a received configuration) breaks the reading rules
    WriteFailed,       // creating the folder or replacing config.json failed
    KeyUnavailable,    // the per-user protection key cannot be created or read
    UnprotectFailed,   // a protected value cannot be turned back into its clear text
    PinHashFailed,     // hashing a PIN failed (out of memory)
    SettingRefused,    // a value a settings writer does not accept (its message says why)
    KeyNotCarried,     // an untouched key was sent for a model whose provider or address changed: it must be typed
};

}  // namespace lumora::config
