// The user turn as the model receives it, with its attachments: the typed text, then the note listing attached
// documents, then (current turn only) the note on attachments that could not be loaded, then the image blocks.
// The current turn takes the paths the front end sent; a stored turn takes the "attachments" array of its
// message metadata ({"type": "image" | "document", "path"}), so replayed history shows the model what it saw then.
//
// Thread-safety: functions over their arguments plus file reads; safe from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/json/json_fwd.h"
#include "orvane/message.h"

namespace lumora::chat {

// Logs (module "chat_orvane") how many images and document paths were attached, when there are any.
orvane::UserMessage current_user_turn(std::string text, std::span<const std::string> attached_files,
                                      std::string_view home);
orvane::UserMessage current_user_turn(std::string text, std::span<const std::string> attached_files);

// `attachments` is the stored metadata's "attachments" value (anything else counts as none).
orvane::UserMessage stored_user_turn(std::string text, const core::Json& attachments, std::string_view home);
orvane::UserMessage stored_user_turn(std::string text, const core::Json& attachments);

}  // namespace lumora::chat
