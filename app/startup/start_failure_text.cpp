#include "startup/start_failure_text.h"

#include <fmt/format.h>

#include <system_error>

#include "log/folders.h"
#include "startup/core_services.h"

namespace lumora::app {

namespace {

// The error `CoreStartError` was found on, at any depth of the chain (the steps above it may wrap it).
const core::Error* core_start_error(const core::Error& error) {
    for (const core::Error* e = &error; e != nullptr; e = e->cause())
        if (e->has_domain<CoreStartError>()) return e;
    return nullptr;
}

// A message already worded for the user (the check of what is planted at the database's names).
bool spanish(const core::Error& error) { return error.message().starts_with("No se pudo"); }

}  // namespace

std::string start_failure_text(const core::Error& error, const std::filesystem::path& data_dir) {
    const core::Error* step = core_start_error(error);
    if (step == nullptr) {
        return fmt::format("Lumora no pudo preparar sus datos en «{}». El registro de la carpeta «{}» tiene los "
                           "detalles.",
                           data_dir.string(), (data_dir / "logs").string());
    }
    const core::Error* cause = step->cause() != nullptr ? step->cause() : step;
    // Whatever step stumbled on it first, a data folder that is not a folder is what the user must mend.
    std::error_code ec;
    const auto folder = std::filesystem::status(data_dir, ec);
    if (!ec && std::filesystem::exists(folder) && !std::filesystem::is_directory(folder)) {
        return fmt::format("No se pudo usar la carpeta de datos «{}»: hay algo que no es una carpeta en su lugar. "
                           "Comprueba que es una carpeta tuya y vuelve a abrir Lumora.",
                           data_dir.string());
    }
    switch (step->code<CoreStartError>()) {
        case CoreStartError::DataFolder:
            return fmt::format("No se pudo usar la carpeta de datos «{}»: {}. Comprueba que es una carpeta tuya y "
                               "vuelve a abrir Lumora.",
                               data_dir.string(), own_entry_problem(*cause));
        case CoreStartError::Config:
            return fmt::format("No se pudo leer la configuración «{}». Comprueba que es un archivo tuyo que se "
                               "puede leer y vuelve a abrir Lumora; no se ha cambiado nada.",
                               (data_dir / "config.json").string());
        case CoreStartError::Database:
            if (spanish(*cause)) return cause->message();
            return fmt::format("No se pudo abrir la base de datos «{}»: está dañada o no es una base de datos de "
                               "Lumora. Puedes moverla a otra carpeta (o cambiarle el nombre) y volver a abrir "
                               "Lumora, que empezará con una nueva; Lumora nunca la borra.",
                               (data_dir / "lumora.db").string());
    }
    return error.message();
}

}  // namespace lumora::app
