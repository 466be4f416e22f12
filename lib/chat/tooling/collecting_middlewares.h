// Three small middlewares of the main chat chain that collect, while a run goes on, what the chat response needs
// besides the answer text, and keep bulky data away from the model:
//  - ContextSizeMiddleware: the input tokens of the last model turn (the size of the context it sent);
//  - GeneratedMediaMiddleware: takes "image_paths" / "video_paths" out of media tool results and collects them;
//  - PipelineMetadataMiddleware: takes "pipeline_metadata" out of tool results and files it under the tool call's
//    identifier (one queue entry per result, paired with the engine's ToolResult chunks in order).
// The run holds the other handle of each collection and reads it when the run ends.
//
// Thread-safety: every collection is guarded by its own mutex, held briefly; the context size is one atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_value.h"
#include "orvane/middleware.h"

namespace lumora::chat {

class ContextSizeMiddleware final : public orvane::Middleware {
public:
    explicit ContextSizeMiddleware(std::shared_ptr<std::atomic<std::uint32_t>> context_size)
        : context_size_(std::move(context_size)) {}
    void on_event(const orvane::AgentChunk& chunk) override;

private:
    const std::shared_ptr<std::atomic<std::uint32_t>> context_size_;
};

struct GeneratedMedia {
    std::mutex mutex;
    std::vector<std::string> images;
    std::vector<std::string> videos;
};

class GeneratedMediaMiddleware final : public orvane::Middleware {
public:
    explicit GeneratedMediaMiddleware(std::shared_ptr<GeneratedMedia> media) : media_(std::move(media)) {}
    void transform_tool_result(const orvane::RunId&, const orvane::StepId&, std::string_view, const core::Json&,
                               orvane::ToolOutput& output) override;

private:
    const std::shared_ptr<GeneratedMedia> media_;
};

struct PipelineMetadata {
    std::mutex mutex;
    std::map<std::string, core::Json> by_call;     // tool call identifier → metadata
    std::deque<std::optional<core::Json>> pending;  // one entry per transformed result, oldest first
};

class PipelineMetadataMiddleware final : public orvane::Middleware {
public:
    explicit PipelineMetadataMiddleware(std::shared_ptr<PipelineMetadata> metadata)
        : metadata_(std::move(metadata)) {}
    void intercept_event(orvane::AgentChunk& chunk) override;
    void transform_tool_result(const orvane::RunId&, const orvane::StepId&, std::string_view, const core::Json&,
                               orvane::ToolOutput& output) override;

private:
    const std::shared_ptr<PipelineMetadata> metadata_;
};

}  // namespace lumora::chat
