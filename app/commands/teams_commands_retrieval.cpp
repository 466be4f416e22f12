// The retrieval side of single Teams chats and channels: the switch that takes a conversation in or out of
// retrieval, and the creation, re-creation and removal of its messages' chunks (lib/teams/teams_retrieval.h).
#include <optional>
#include <string>

#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "commands/teams_command_support.h"
#include "teams/teams_retrieval.h"

namespace lumora::commands {

namespace {

struct TeamsChatSwitchArgs {
    std::string chat_id;
    bool enabled = false;
};
const core::json::Record<TeamsChatSwitchArgs>& json_record(core::json::Tag<TeamsChatSwitchArgs>) {
    static const core::json::Record<TeamsChatSwitchArgs> record(
        "TeamsChatSwitchArgs", core::json::field("chatId", &TeamsChatSwitchArgs::chat_id),
        core::json::field("enabled", &TeamsChatSwitchArgs::enabled));
    return record;
}

struct TeamsChannelSwitchArgs {
    std::string channel_id;
    bool enabled = false;
};
const core::json::Record<TeamsChannelSwitchArgs>& json_record(core::json::Tag<TeamsChannelSwitchArgs>) {
    static const core::json::Record<TeamsChannelSwitchArgs> record(
        "TeamsChannelSwitchArgs", core::json::field("channelId", &TeamsChannelSwitchArgs::channel_id),
        core::json::field("enabled", &TeamsChannelSwitchArgs::enabled));
    return record;
}

struct TeamsChatArgs {
    std::string chat_id;
};
const core::json::Record<TeamsChatArgs>& json_record(core::json::Tag<TeamsChatArgs>) {
    static const core::json::Record<TeamsChatArgs> record("TeamsChatArgs",
                                                          core::json::field("chatId", &TeamsChatArgs::chat_id));
    return record;
}

struct TeamsChannelArgs {
    std::string channel_id;
};
const core::json::Record<TeamsChannelArgs>& json_record(core::json::Tag<TeamsChannelArgs>) {
    static const core::json::Record<TeamsChannelArgs> record(
        "TeamsChannelArgs", core::json::field("channelId", &TeamsChannelArgs::channel_id));
    return record;
}

CommandResult set_teams_rag(CommandContext& context, std::string_view command, teams::Conversation kind,
                            const std::string& id, bool enabled) {
    auto pool = teams_support::pool(context, command);
    if (!pool) return std::unexpected(pool.error());
    if (auto set = teams::set_conversation_rag_enabled(**pool, kind, id, enabled); !set) return error_text(set.error());
    return core::Json(nullptr);
}

CommandResult run_teams_embeddings(CommandContext& context, std::string_view command, teams::Conversation kind,
                                   teams::EmbeddingRun run, const std::string& id) {
    auto pool = teams_support::pool(context, command);
    if (!pool) return std::unexpected(pool.error());
    const auto embedder = run == teams::EmbeddingRun::Delete ? std::nullopt : teams_support::embedder(context);
    auto total = teams::run_conversation_embeddings(**pool, embedder ? &*embedder : nullptr, kind, run, id);
    if (!total) return error_text(total.error());
    return core::Json(*total);
}

template <class Args>
void add_teams_embedding_command(CommandTable& table, std::string_view name, teams::Conversation kind,
                                 teams::EmbeddingRun run) {
    table.add_with_args<Args>(name, RunMode::Task,
                              [command = std::string(name), kind, run](CommandContext& context, const Args& args) {
                                  if constexpr (std::is_same_v<Args, TeamsChatArgs>) {
                                      return run_teams_embeddings(context, command, kind, run, args.chat_id);
                                  } else {
                                      return run_teams_embeddings(context, command, kind, run, args.channel_id);
                                  }
                              });
}

}  // namespace

void register_teams_retrieval_commands(CommandTable& table) {
    using teams::Conversation;
    using teams::EmbeddingRun;
    table.add_with_args<TeamsChatSwitchArgs>("teams_set_chat_rag_enabled", RunMode::Task,
                                             [](CommandContext& context, const TeamsChatSwitchArgs& args) {
                                                 return set_teams_rag(context, "teams_set_chat_rag_enabled",
                                                                      Conversation::Chat, args.chat_id, args.enabled);
                                             });
    add_teams_embedding_command<TeamsChatArgs>(table, "teams_generate_chat_embeddings", Conversation::Chat,
                                               EmbeddingRun::Generate);
    add_teams_embedding_command<TeamsChatArgs>(table, "teams_delete_chat_embeddings", Conversation::Chat,
                                               EmbeddingRun::Delete);
    add_teams_embedding_command<TeamsChatArgs>(table, "teams_regenerate_chat_embeddings", Conversation::Chat,
                                               EmbeddingRun::Regenerate);
    table.add_with_args<TeamsChannelSwitchArgs>(
        "teams_set_channel_rag_enabled", RunMode::Task, [](CommandContext& context, const TeamsChannelSwitchArgs& args) {
            return set_teams_rag(context, "teams_set_channel_rag_enabled", Conversation::Channel, args.channel_id,
                                 args.enabled);
        });
    add_teams_embedding_command<TeamsChannelArgs>(table, "teams_generate_channel_embeddings", Conversation::Channel,
                                                  EmbeddingRun::Generate);
    add_teams_embedding_command<TeamsChannelArgs>(table, "teams_delete_channel_embeddings", Conversation::Channel,
                                                  EmbeddingRun::Delete);
    add_teams_embedding_command<TeamsChannelArgs>(table, "teams_regenerate_channel_embeddings", Conversation::Channel,
                                                  EmbeddingRun::Regenerate);
}

}  // namespace lumora::commands
