/*
 * Connects the document tools to the rest of the program through small callables: one turns the
 * present configuration into a vision client, two others put the shared path policy's questions in
 * the form the tools expect. `make_document_operations` hands these to the server together with
 * the Python slot. The callables share ownership of what they use, so they stay valid however long
 * the server keeps them.
 */
#include "startup/document_services.h"

#include <fmt/format.h>

#include "startup/vision_services.h"

namespace lumora::app {

documents::VisionSource active_model_vision(std::shared_ptr<SharedConfig> config,
                                            std::shared_ptr<auth::TokenManager> tokens,
                                            llm::ClientFactoryOptions options) {
    return [config = std::move(config), tokens = std::move(tokens),
            options = std::move(options)]() -> core::Result<documents::VisionClient> {
        // The lock is held only while the configuration is copied; the client is then built from
        // the copy, so other users of the configuration need not wait for that work.
        config::AppConfig copy;
        {
            auto guard = config->lock.acquire(core::CancellationToken::never());
            copy = config->value;
        }
        // An error ends this call only. The captures stay intact, so the next call tries again
        // with the configuration of that moment.
        auto client = TRY(active_vision_client(copy, tokens, options));
        return documents::VisionClient{std::move(client.api), std::move(client.model)};
    };
}

documents::PathPolicy document_path_policy(std::shared_ptr<const paths::PathPolicy> policy) {
    documents::PathPolicy answers;
    answers.open_for_reading = [policy](std::string_view path) { return policy->open_for_reading(path); };
    answers.resolve_for_writing = [policy](std::string_view path) { return policy->resolve(path); };
    return answers;
}

std::shared_ptr<tools::DocumentOperations> make_document_operations(std::shared_ptr<PythonRuntimeSlot> python,
                                                                    std::shared_ptr<const paths::PathPolicy> policy,
                                                                    documents::VisionSource vision,
                                                                    std::shared_ptr<const tools::files::OneDriveResolver> onedrive,
                                                                    documents::LocalVisionFolder local_vision) {
    // Designated initializers must follow the order in which the options declare their fields,
    // which is why `local_vision` comes before `onedrive` here, unlike in the parameters.
    return documents::make_documents_server(documents::DocumentsServerOptions{.python = std::move(python),
                                                                              .paths = document_path_policy(std::move(policy)),
                                                                              .vision = std::move(vision),
                                                                              .local_vision = std::move(local_vision),
                                                                              .onedrive = std::move(onedrive)});
}

}  // namespace lumora::app
