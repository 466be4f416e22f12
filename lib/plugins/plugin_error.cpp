#include "plugins/plugin_error.h"

#include <string>

#include <fmt/format.h>

namespace lumora::plugins {

core::Error make_error(PluginError code, std::string_view first, std::string_view second) {
    std::string text;
    switch (code) {
        case PluginError::NotFound: text = fmt::format("Plugin '{}' not found in catalog", first); break;
        case PluginError::NotInstalled: text = fmt::format("Plugin '{}' is not installed", first); break;
        case PluginError::AlreadyInstalled: text = fmt::format("Plugin '{}' is already installed", first); break;
        case PluginError::BeingInstalled: text = fmt::format("Plugin '{}' is already being installed", first); break;
        case PluginError::NoBinaryForPlatform:
            text = fmt::format("No binary available for platform '{}' (plugin: {})", first, second);
            break;
        case PluginError::DownloadFailed: text = fmt::format("Download failed for plugin '{}': {}", first, second); break;
        case PluginError::ChecksumFailed: text = fmt::format("Checksum verification failed for plugin '{}'", first); break;
        case PluginError::ExtractionFailed:
            text = fmt::format("Extraction failed for plugin '{}': {}", first, second);
            break;
        case PluginError::MissingEnvVar:
            text = fmt::format("Missing required environment variable '{}' for plugin '{}'", first, second);
            break;
        case PluginError::NotAvailable: text = fmt::format("Plugin '{}' is not available for download", first); break;
        case PluginError::RuntimeNotFound:
            text = fmt::format("Runtime '{}' not found for plugin '{}'. Install it first.", first, second);
            break;
        case PluginError::ExternalServer: text = fmt::format("External server error: {}", first); break;
        case PluginError::Io: text = fmt::format("IO error: {}", first); break;
        case PluginError::Json: text = fmt::format("JSON error: {}", first); break;
        case PluginError::EnableTimedOut:
            text = "Timeout: el servidor no respondió en 15 segundos. Verifica que el plugin es compatible.";
            break;
        case PluginError::RegisterFailed: text = fmt::format("Failed to register server: {}", first); break;
        case PluginError::ReregisterFailed: text = fmt::format("Failed to re-register server: {}", first); break;
        case PluginError::ServersUnavailable:
            text = "Esta versión no incluye el registro de servidores de herramientas externos: no se puede activar "
                   "el plugin.";
            break;
        case PluginError::DownloadsUnavailable:
            text = "Esta versión no incluye el servicio de descargas: no se puede instalar este plugin.";
            break;
    }
    return core::Error(code, std::move(text));
}

}  // namespace lumora::plugins
