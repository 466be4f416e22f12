// Helpers shared by the configuration tests: a minimal valid config.json and reading errors without position.
#pragma once

#include <string>
#include <string_view>

#include "config/app_config.h"
#include "core/error.h"
#include "core/json/record.h"

namespace lumora::config::testing {

// The smallest document that reads: the four required sections, plus `extra` members (text after a comma).
inline std::string config_document(std::string_view extra = {}) {
    std::string doc =
        R"({"folders":[],"appearance":{"theme":"auto","font_size":14},"privacy":{"telemetry_enabled":false},)"
        R"("rag":{"enabled":false,"hybrid_search":true,"max_results":15,"embeddings_ready":false})";
    if (!extra.empty()) {
        doc += ",";
        doc += extra;
    }
    doc += "}";
    return doc;
}

// The reader's message without the " at line L column C" that text input adds.
inline std::string without_position(const std::string& message) {
    auto at = message.rfind(" at line ");
    return at == std::string::npos ? message : message.substr(0, at);
}

inline core::Result<AppConfig> read_config(std::string_view text) { return core::json::parse_record<AppConfig>(text); }

}  // namespace lumora::config::testing
