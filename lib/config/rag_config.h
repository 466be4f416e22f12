// RagConfig: the retrieval settings (`rag` of the configuration) and the image-captioning engine used while
// indexing. Plain values; reading and writing go through the JSON descriptor.
// Thread-safety: none of its own; lives inside the shared configuration and its lock.
#pragma once

#include <cstdint>
#include "core/json/record.h"

namespace lumora::config {

// Stored as "none", "mobilenet", "gpt4ovision", "phi3vision".
enum class ImageCaptioningProvider { None, Mobilenet, Gpt4oVision, Phi3Vision };

struct RagConfig {
    bool enabled = false;
    bool hybrid_search = true;
    std::int32_t max_results = 15;
    bool embeddings_ready = false;
    bool advanced_image_search = false;
    ImageCaptioningProvider image_captioning_provider = ImageCaptioningProvider::None;
    std::uint32_t embedding_timeout_secs = 120;

    bool operator==(const RagConfig&) const = default;
};

// JSON descriptors (keys, order, defaults and reading rules of the stored form).
const core::json::Enum<ImageCaptioningProvider>& json_enum(core::json::Tag<ImageCaptioningProvider>);
const core::json::Record<RagConfig>& json_record(core::json::Tag<RagConfig>);

}  // namespace lumora::config
