// Attachments of a chat message: image files (PNG, JPEG, GIF, WebP by their bytes) become inline base64 image
// blocks of the user turn; every other attached file stays on disk and is only listed by path, for the model to
// read with its file and document tools.
//
// Reads are bounded (MAX_ATTACHMENT_BYTES, checked on the metadata and again while reading, so a file that grows
// meanwhile cannot slip through); "~" and "~/…" are resolved against the home folder. A file that cannot be
// attached never fails the turn: it is skipped with a log line and a Spanish problem text that the chat run can
// pass on, so the user learns why the model did not see it. The paths in log lines are the paths as given.
//
// Thread-safety: pure functions plus file reads; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/message.h"

namespace lumora::chat {

inline constexpr std::uint64_t MAX_ATTACHMENT_BYTES = 10'485'760;

struct ImageAttachments {
    std::vector<orvane::UserBlock> images;  // UserImage with a Base64Source, in input order
    std::vector<std::string> problems;       // one Spanish sentence per file that should have been an image
};

// Reads the attached files one after another. Files that are not images by extension nor by content are not
// problems (they are documents); everything else that stops an image is.
// A picture inside the data folder's `chat_paste_cache` is the program's own: it is opened from `data_dir` (by
// default the environment's data folder) without following a link; any other file is opened as named. Neither
// blocks on a FIFO planted at the name.
ImageAttachments load_image_attachments(std::span<const std::string> paths, std::string_view home,
                                        const std::optional<std::filesystem::path>& data_dir);
ImageAttachments load_image_attachments(std::span<const std::string> paths, std::string_view home);
ImageAttachments load_image_attachments(std::span<const std::string> paths);

// "image/png", "image/jpeg", "image/gif" or "image/webp" from the extension (ASCII case ignored), else none.
std::optional<std::string_view> image_mime_from_extension(std::string_view path);
// The media type that the file's first bytes show, else none.
std::optional<std::string_view> detect_image_mime(std::string_view bytes);
// The paths whose extension names no image, in input order (the files are not opened).
std::vector<std::string> document_attachment_paths(std::span<const std::string> paths);

// "[Adjuntos que no se pudieron cargar]\n- …" with one line per problem; empty for no problems.
std::string attachment_problems_note(std::span<const std::string> problems);

}  // namespace lumora::chat
