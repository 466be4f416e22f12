// What the Microsoft 365 command handlers share: the session's access token, taken once per call, and a Graph
// client made for that one call. No client outlives its command.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "commands/command_context.h"
#include "graph/graph_client.h"

namespace lumora::commands::graph_support {

// The session's current access token, or the command's error: "state not managed" without a token manager, the
// sign-in's own text (unchanged, no prefix) when there is no usable session.
std::expected<std::string, std::string> access_token(CommandContext& context, std::string_view command);

// A Graph client over `token`, pointed at the context's Graph address (tests) or the process's endpoint settings,
// under `fence`: the account fence the caller took before it read the token (graph::AccountFence::current()), so
// that the client stops as soon as another account takes the data over, and never carries a later account's token
// under the earlier one's fence.
std::expected<graph::GraphClient, std::string> client_for_token(CommandContext& context, std::string token,
                                                               graph::AccountFence fence);

// Both of the above in one step, under the account fence taken before the token was read.
std::expected<graph::GraphClient, std::string> client(CommandContext& context, std::string_view command);

}  // namespace lumora::commands::graph_support
