#include "config/app_config.h"

#include <algorithm>

namespace lumora::config {

using core::json::field;

unsigned indexing_workers(BackgroundPriority priority, unsigned processors) {
    switch (priority) {
        case BackgroundPriority::Low:
            return 1;
        case BackgroundPriority::Normal:
            return 2;
        case BackgroundPriority::High:
            // The system may not know its processor count (0): a pipeline still needs one worker.
            return std::clamp(processors, 1u, 4u);
    }
    return 2;
}

const core::json::Enum<BackgroundPriority>& json_enum(core::json::Tag<BackgroundPriority>) {
    static const core::json::Enum<BackgroundPriority> e("BackgroundPriority", {{BackgroundPriority::Low, "low"},
                                                                               {BackgroundPriority::Normal, "normal"},
                                                                               {BackgroundPriority::High, "high"}});
    return e;
}

const core::json::Record<AppConfig>& json_record(core::json::Tag<AppConfig>) {
    using C = AppConfig;
    static const core::json::Record<C> record(
        "AppConfig",
        field("folders", &C::folders),
        field("individual_files", &C::individual_files).or_default(),
        field("appearance", &C::appearance),
        field("privacy", &C::privacy),
        field("rag", &C::rag),
        field("background_priority", &C::background_priority).or_default(),
        field("advanced", &C::advanced).or_default(),
        field("integrations", &C::integrations).or_default(),
        field("auto_generate_embeddings", &C::auto_generate_embeddings).or_default(),
        field("max_file_size_mb", &C::max_file_size_mb).or_default(),
        field("include_hidden_files", &C::include_hidden_files).or_default(),
        field("ignored_extensions", &C::ignored_extensions).or_default(),
        field("auto_indexing_enabled", &C::auto_indexing_enabled).or_default(),
        field("ai_models", &C::ai_models).or_default(),
        field("ai_styles", &C::ai_styles).or_default(),
        field("developer_mode", &C::developer_mode).or_default(),
        field("voice", &C::voice).or_default(),
        field("tool_permissions", &C::tool_permissions).or_default(),
        field("backend_url", &C::backend_url).or_default(),
        field("survey_last_shown_at", &C::survey_last_shown_at));
    return record;
}

}  // namespace lumora::config
