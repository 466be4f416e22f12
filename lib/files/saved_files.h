// The two commands that write files for the page: a pasted picture stored in the program's paste cache
// (`chat_paste_cache` in the data folder, one new "paste_{uuid}.{ext}" per picture) and a copy of a file to the
// place the user chose in the save dialog. Both write atomically (a temporary sibling renamed into place), never
// follow a link at the destination, and are bounded in size.
//
// Thread-safety: pure functions over the file system; two calls never share a temporary name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "paths/path_policy.h"

namespace lumora::files {

inline constexpr std::uint64_t kMaxPastedImageBytes = 52'428'800;
inline constexpr std::uint64_t kMaxCopyBytes = 4ull * 1024 * 1024 * 1024;

// "png", "jpg" or "gif"/"webp" for the accepted MIME types (compared exactly); nothing for any other.
std::optional<std::string> pasted_image_extension(std::string_view mime);

// Stores `bytes` as a new file of the paste cache and returns its full path. Errors: "Tipo de imagen no soportado:
// {}", "La imagen pegada es demasiado grande (máximo 50MB)", "No se pudo crear chat_paste_cache: {}",
// "Error escribiendo imagen pegada: {}".
core::Result<std::filesystem::path> save_pasted_image(const std::filesystem::path& app_data_dir,
                                                      std::string_view bytes, std::string_view mime);

// Copies `source`, opened once by the caller, over `destination` (replacing a file there; missing folders are not
// created). `own_folder` is the program's data folder, which is never a destination. Errors: "Failed to copy
// file: {}".
core::Result<void> copy_file_to_path(const paths::OpenedFile& source, const std::filesystem::path& destination,
                                     const std::filesystem::path& own_folder);

}  // namespace lumora::files
