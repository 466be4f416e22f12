#include "commands/graph_command_support.h"

#include "commands/command_registry.h"

namespace lumora::commands::graph_support {

std::expected<std::string, std::string> access_token(CommandContext& context, std::string_view command) {
    if (!context.token_manager) return std::unexpected(state_not_managed("tokenManager", command));
    auto token = context.token_manager->get_access_token();
    if (!token) return std::unexpected(token.error().message());
    return std::move(*token);
}

std::expected<graph::GraphClient, std::string> client_for_token(CommandContext& context, std::string token,
                                                               graph::AccountFence fence) {
    graph::GraphClientOptions options;
    if (context.graph_url) {
        options.base_url = *context.graph_url;
    } else {
        auto process_options = graph::GraphClient::options_for_process();
        if (!process_options) return std::unexpected(process_options.error().message());
        options = std::move(*process_options);
    }
    // The call's token, renewed through the session when Graph refuses it before its expiry.
    auto tokens = std::make_shared<auth::SessionTokenProvider>(std::move(token), context.token_manager);
    return graph::GraphClient(std::move(tokens), std::move(options)).with_fence(fence);
}

std::expected<graph::GraphClient, std::string> client(CommandContext& context, std::string_view command) {
    // The fence is taken before the token, so a token of an account that signed in meanwhile is never sent for
    // a call that began under the previous one.
    const auto fence = graph::AccountFence::current();
    auto token = access_token(context, command);
    if (!token) return std::unexpected(std::move(token.error()));
    return client_for_token(context, std::move(*token), fence);
}

}  // namespace lumora::commands::graph_support
