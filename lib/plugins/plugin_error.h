// PluginError: the errors of the plugin manager, its catalogue, installation and archive handling. Their texts are
// what the plugin commands answer to the front end (English, as the external-server errors they sit beside).
//
// Thread-safety: pure functions.
#pragma once

#include <string_view>

#include "core/error.h"

namespace lumora::plugins {

enum class PluginError {
    NotFound,             // (id) "Plugin '{}' not found in catalog"
    NotInstalled,         // (id) "Plugin '{}' is not installed"
    AlreadyInstalled,     // (id) "Plugin '{}' is already installed"
    BeingInstalled,       // (id) "Plugin '{}' is already being installed"
    NoBinaryForPlatform,  // (platform, id) "No binary available for platform '{}' (plugin: {})"
    DownloadFailed,       // (id, reason) "Download failed for plugin '{}': {}"
    ChecksumFailed,       // (id) "Checksum verification failed for plugin '{}'"
    ExtractionFailed,     // (id, reason) "Extraction failed for plugin '{}': {}"
    MissingEnvVar,        // (key, id) "Missing required environment variable '{}' for plugin '{}'"
    NotAvailable,         // (id) "Plugin '{}' is not available for download"
    RuntimeNotFound,      // (runtime, id) "Runtime '{}' not found for plugin '{}'. Install it first."
    ExternalServer,       // (message) "External server error: {}"
    Io,                   // (system text) "IO error: {}"
    Json,                 // (reader text) "JSON error: {}"
    EnableTimedOut,       // () Spanish: the server did not answer within the enable limit
    RegisterFailed,       // (message) "Failed to register server: {}"
    ReregisterFailed,     // (message) "Failed to re-register server: {}"
    ServersUnavailable,   // () Spanish: this build has no external-server registry to register plugins with
    DownloadsUnavailable, // () Spanish: this build has no download service for archive plugins
};

// The error with its text; `first` and `second` fill the placeholders in the order commented above.
core::Error make_error(PluginError code, std::string_view first = {}, std::string_view second = {});

}  // namespace lumora::plugins
