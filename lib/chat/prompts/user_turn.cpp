/*
 * Builds the user message sent to the model from typed text and attachments, both for the turn
 * being sent and for turns replayed from storage. Each path loads its images, collects its
 * document paths and hands them to assemble_turn(), which alone decides the order of the blocks.
 * Only the current turn logs counts and reports attachments that failed to load. The overloads
 * without a home folder look it up and delegate.
 */
#include "chat/prompts/user_turn.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "chat/prompts/attachments.h"
#include "chat/prompts/prompt_files.h"
#include "chat/prompts/system_prompt.h"
#include "log/logger.h"

namespace lumora::chat {
namespace {

orvane::UserMessage assemble_turn(std::string text, std::span<const std::string> documents,
                                  std::string_view problems_note, std::vector<orvane::UserBlock> images) {
    orvane::UserMessage turn;
    // Added even when the text is empty, so a turn has at least one block and the notes and images
    // always follow the text.
    turn.blocks.push_back(orvane::UserText{std::move(text)});
    if (!documents.empty()) turn.blocks.push_back(orvane::UserText{attached_documents_note(documents)});
    if (!problems_note.empty()) turn.blocks.push_back(orvane::UserText{std::string(problems_note)});
    for (auto& image : images) turn.blocks.push_back(std::move(image));
    return turn;
}

}  // namespace

orvane::UserMessage current_user_turn(std::string text, std::span<const std::string> attached_files,
                                      std::string_view home) {
    auto loaded = load_image_attachments(attached_files, home);
    const auto documents = document_attachment_paths(attached_files);
    if (!loaded.images.empty())
        log::info("chat_orvane", fmt::format("attaching {} image(s) to current user turn", loaded.images.size()));
    if (!documents.empty())
        log::info("chat_orvane",
                  fmt::format("surfacing {} document attachment path(s) to current user turn", documents.size()));
    // One argument reads loaded.problems while another moves loaded.images. They are separate
    // members, so the unspecified order in which arguments are evaluated does not matter.
    return assemble_turn(std::move(text), documents, attachment_problems_note(loaded.problems),
                         std::move(loaded.images));
}

orvane::UserMessage current_user_turn(std::string text, std::span<const std::string> attached_files) {
    return current_user_turn(std::move(text), attached_files, user_home_dir());
}

orvane::UserMessage stored_user_turn(std::string text, const core::Json& attachments, std::string_view home) {
    std::vector<std::string> image_paths;
    if (attachments.is_array())
        for (const auto& entry : attachments) {
            if (!entry.is_object()) continue;
            auto type = entry.find("type");
            auto path = entry.find("path");
            // get_ref() throws on a value of another type, so both string checks come first. An
            // entry such as {"type": "image"} without a path is skipped, and the rest of the array
            // is still used.
            if (type != entry.end() && path != entry.end() && type->is_string() && path->is_string() &&
                type->get_ref<const std::string&>() == "image")
                image_paths.push_back(path->get<std::string>());
        }
    auto loaded = load_image_attachments(image_paths, home);
    // The empty note means an image that can no longer be loaded is left out of the replayed turn
    // without a word to the model.
    return assemble_turn(std::move(text), stored_document_attachment_paths(attachments), {}, std::move(loaded.images));
}

orvane::UserMessage stored_user_turn(std::string text, const core::Json& attachments) {
    return stored_user_turn(std::move(text), attachments, user_home_dir());
}

}  // namespace lumora::chat
