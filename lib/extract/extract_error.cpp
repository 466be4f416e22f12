#include "extract/extract_error.h"

#include <cerrno>
#include <cstring>

namespace lumora::extract {

core::Error make_error(ExtractError code, std::string message) { return core::Error(code, std::move(message)); }

core::Error make_error(ExtractError code, std::string message, std::string cause) {
    return core::Error(code, std::move(message)).with_cause(core::Error(std::move(cause)));
}

core::Error too_large_to_read(std::string cause) {
    return make_error(ExtractError::Hostile,
                      "El archivo es demasiado grande para leerlo: su contenido descomprimido pasa del límite",
                      std::move(cause));
}

core::Error not_readable_text(std::string cause) {
    return make_error(ExtractError::InvalidText,
                      "El archivo no es texto legible: no está en UTF-8 ni en otra codificación reconocida",
                      std::move(cause));
}

core::Error unreadable_file(int error_number) {
    std::string message;
    switch (error_number) {
        case ENOENT: message = "El archivo no existe"; break;
        case EACCES:
        case EPERM: message = "No hay permiso para leer el archivo"; break;
        case EISDIR: message = "Es una carpeta, no un archivo"; break;
        default: message = "No se pudo leer el archivo"; break;
    }
    return make_error(ExtractError::Io, std::move(message), std::strerror(error_number));
}

core::Error damaged_package(std::string cause) {
    return make_error(ExtractError::Package, "El archivo está dañado o no es un documento válido", std::move(cause));
}

core::Error damaged_workbook(std::string cause) {
    return make_error(ExtractError::Package, "El libro de Excel está dañado o no es válido", std::move(cause));
}

bool refused_at_bound(const core::Error& error) {
    return error.is(ExtractError::Hostile) || error.is(ExtractError::TooLarge);
}

}  // namespace lumora::extract
