#include "startup/document_services.h"

#include <fmt/format.h>

#include "state/backend_tokens.h"

namespace lumora::app {

documents::VisionSource active_model_vision(std::shared_ptr<SharedConfig> config,
                                            std::shared_ptr<auth::TokenManager> tokens,
                                            llm::ClientFactoryOptions options) {
    return [config = std::move(config), tokens = std::move(tokens),
            options = std::move(options)]() -> core::Result<documents::VisionClient> {
        config::AIModelEntry entry;
        std::string backend_url;
        {
            auto guard = config->lock.acquire(core::CancellationToken::never());
            const auto& models = config->value.ai_models;
            const auto* found = config::find_model_entry(models, models.active_selection.model_entry_id);
            if (found == nullptr) return core::fail("No active model configured. Please log in first.");
            entry = *found;
            backend_url = config->value.backend_url;
        }
        if (!backend_url.empty()) {
            if (!tokens || !tokens->has_auth_client()) {
                return core::fail("Backend routing enabled but no token manager available. Please log in.");
            }
            return documents::VisionClient{
                llm::new_backend_chat_api(backend_url, std::make_shared<AccessTokenBackendTokens>(tokens), options),
                entry.model_id};
        }
        if (std::holds_alternative<config::ProviderConfig::Anthropic>(entry.provider_config.value)) {
            return core::fail("No vision client available. Backend routing not enabled and no Azure credentials.");
        }
        return documents::VisionClient{llm::chat_api_from_provider(entry.provider_config, options), entry.model_id};
    };
}

documents::PathPolicy document_path_policy(std::shared_ptr<const paths::PathPolicy> policy) {
    return [policy = std::move(policy)](std::string_view path,
                                        documents::PathUse use) -> core::Result<std::filesystem::path> {
        if (use == documents::PathUse::Read) {
            auto opened = policy->open_for_reading(path);
            if (!opened) return core::fail(opened.error());
            return opened->path;
        }
        return policy->resolve(path);
    };
}

std::shared_ptr<tools::DocumentOperations> make_document_operations(std::shared_ptr<PythonRuntimeSlot> python,
                                                                    std::shared_ptr<const paths::PathPolicy> policy,
                                                                    documents::VisionSource vision,
                                                                    std::shared_ptr<const tools::files::OneDriveResolver> onedrive) {
    return documents::make_documents_server(documents::DocumentsServerOptions{.python = std::move(python),
                                                                              .paths = document_path_policy(std::move(policy)),
                                                                              .vision = std::move(vision),
                                                                              .onedrive = std::move(onedrive)});
}

}  // namespace lumora::app
