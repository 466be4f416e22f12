#include "chat/tooling/collecting_middlewares.h"

#include <nlohmann/json.hpp>

#include "core/json/reader.h"
#include "core/json/writer.h"

namespace lumora::chat {

namespace {

orvane::TextPart* first_text_part(orvane::ToolOutput& output) {
    for (auto& part : output.content)
        if (auto* text = std::get_if<orvane::TextPart>(&part)) return text;
    return nullptr;
}

// The tool's JSON object in the first text part, or nullopt.
std::optional<core::Json> first_part_object(orvane::TextPart* part) {
    if (part == nullptr) return std::nullopt;
    auto value = core::json::parse_value(part->text);
    if (!value || !value->is_object()) return std::nullopt;
    return std::move(*value);
}

}  // namespace

void ContextSizeMiddleware::on_event(const orvane::AgentChunk& chunk) {
    if (const auto* turn = std::get_if<orvane::chunk::TurnFinished>(&chunk))
        context_size_->store(turn->usage.input_tokens, std::memory_order_relaxed);
}

void GeneratedMediaMiddleware::transform_tool_result(const orvane::RunId&, const orvane::StepId&, std::string_view,
                                                     const core::Json&, orvane::ToolOutput& output) {
    orvane::TextPart* part = first_text_part(output);
    auto object = first_part_object(part);
    if (!object) return;
    std::string type;
    if (auto it = object->find("type"); it != object->end() && it->is_string()) type = it->get<std::string>();
    const bool image = type == "image_generation" || type == "image_edit";
    if (!image && type != "video_generation") return;
    const char* key = image ? "image_paths" : "video_paths";
    auto it = object->find(key);
    if (it == object->end()) return;
    core::Json paths = std::move(*it);
    object->erase(it);
    if (paths.is_array()) {
        std::lock_guard lock(media_->mutex);
        auto& list = image ? media_->images : media_->videos;
        for (const auto& element : paths)
            if (element.is_string()) list.push_back(element.get<std::string>());
    }
    part->text = core::json::write_record(*object);
}

void PipelineMetadataMiddleware::transform_tool_result(const orvane::RunId&, const orvane::StepId&,
                                                       std::string_view, const core::Json&,
                                                       orvane::ToolOutput& output) {
    std::optional<core::Json> entry;
    orvane::TextPart* part = first_text_part(output);
    if (auto object = first_part_object(part)) {
        auto it = object->find("pipeline_metadata");
        if (it != object->end() && !it->is_null()) {
            entry.emplace(std::move(*it));
            object->erase(it);
            part->text = core::json::write_record(*object);
        }
    }
    std::lock_guard lock(metadata_->mutex);
    metadata_->pending.push_back(std::move(entry));
}

void PipelineMetadataMiddleware::intercept_event(orvane::AgentChunk& chunk) {
    const auto* result = std::get_if<orvane::chunk::ToolResult>(&chunk);
    if (result == nullptr) return;
    std::lock_guard lock(metadata_->mutex);
    if (metadata_->pending.empty()) return;
    std::optional<core::Json> entry = std::move(metadata_->pending.front());
    metadata_->pending.pop_front();
    if (entry) metadata_->by_call[result->call_id] = std::move(*entry);
}

}  // namespace lumora::chat
