// Removing the program's data from the machine for "Desinstalar": the one product folder (database, config.json,
// logs, models, caches, the sign-in tokens and the key that seals them all live inside it). The program's own files
// are not touched: on Linux they belong to the system's package manager (or to the user's install folder), and
// `kProgramStaysText` tells the user so.
//
// Thread-safety: free functions; the caller makes sure nothing else writes into the folder meanwhile.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.h"

namespace lumora::maintenance {

enum class RemovalError {
    Refused,  // the path is the file-system root, the home folder or one of its ancestors, or not absolute
    Failed,   // the operating system refused part of the removal
};

// What stays after the uninstall, as the user is told.
inline constexpr std::string_view kProgramStaysText =
    "El programa Lumora no se elimina desde aquí: quítalo con el gestor de paquetes del sistema.";

// Removes `product_dir` with everything in it, without following symbolic links (a link inside is removed, not
// what it points to). Refused, removing nothing, when `product_dir` is not absolute or resolves to "/", to `home`
// or to a folder that contains `home`. A missing folder is success.
core::Result<void> remove_product_folder(const std::filesystem::path& product_dir,
                                         const std::optional<std::filesystem::path>& home);

}  // namespace lumora::maintenance
