// The kinds of file the file commands tell apart by extension alone (text-like, office document, image) and the
// MIME type guessed from a path. The index, the attachment commands and the previews sort files with these same
// tests, so a file is the same kind everywhere.
// Thread-safety: pure functions.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::files {

// The extension is given without its dot; it is lower-cased with full Unicode case mapping, nothing is trimmed.
bool is_text_file_extension(std::string_view extension);
bool is_office_document_extension(std::string_view extension);
bool is_image_extension(std::string_view extension);

// The text after the last dot of the path's last component, case kept; empty when there is none (a name whose only
// dot is its first character has none) or it is not valid UTF-8.
std::string extension_as_written(const std::filesystem::path& path);
// The last component as text, or `default_name` when there is none or it is not valid UTF-8.
std::string file_name_or(const std::filesystem::path& path, std::string_view default_name);

// The known MIME types of the path's extension, preferred first (case ignored); empty for an unknown extension or
// a path without one.
std::vector<std::string> mime_guess_from_path(const std::filesystem::path& path);

}  // namespace lumora::files
