#include "config/rag_config.h"

namespace lumora::config {

using core::json::field;

const core::json::Enum<ImageCaptioningProvider>& json_enum(core::json::Tag<ImageCaptioningProvider>) {
    static const core::json::Enum<ImageCaptioningProvider> e(
        "ImageCaptioningProvider", {{ImageCaptioningProvider::None, "none"},
                                    {ImageCaptioningProvider::Mobilenet, "mobilenet"},
                                    {ImageCaptioningProvider::Gpt4oVision, "gpt4ovision"},
                                    {ImageCaptioningProvider::Phi3Vision, "phi3vision"}});
    return e;
}

const core::json::Record<RagConfig>& json_record(core::json::Tag<RagConfig>) {
    static const core::json::Record<RagConfig> record(
        "RagConfig",
        field("enabled", &RagConfig::enabled),
        field("hybrid_search", &RagConfig::hybrid_search),
        field("max_results", &RagConfig::max_results),
        field("embeddings_ready", &RagConfig::embeddings_ready),
        field("advanced_image_search", &RagConfig::advanced_image_search).or_default(),
        field("image_captioning_provider", &RagConfig::image_captioning_provider).or_default(),
        field("embedding_timeout_secs", &RagConfig::embedding_timeout_secs).or_default());
    return record;
}

}  // namespace lumora::config
