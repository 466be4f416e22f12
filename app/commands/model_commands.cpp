// The model commands: the organisation's system models and the user's own (custom) models, the default choice,
// switching the active client, the provider family, and the connection test of the settings form. Every entry sent
// to the page has its API key masked; a mask sent back keeps the stored key. Logs under "llm_commands", never a
// key.
#include <fmt/format.h>

#include "commands/command_registry.h"
#include "commands/config_access.h"
#include "config/front_end_config.h"
#include "core/codec/random.h"
#include "log/logger.h"
#include "settings/connection_test.h"
#include "settings/model_catalogue.h"
#include "state/backend_tokens.h"

namespace lumora::commands {

namespace {

constexpr std::string_view models_log_module = "llm_commands";
constexpr std::string_view model_save_failure = "Failed to save config: {}";

// add_custom_ai_model requires `apiKey` (an empty text for keyless providers).
struct AddModelArgs {
    std::string name;
    std::string provider;
    std::string endpoint;
    std::string api_key;
    std::string model_id;
    std::optional<bool> supports_reasoning;
};
const core::json::Record<AddModelArgs>& json_record(core::json::Tag<AddModelArgs>) {
    using core::json::field;
    static const core::json::Record<AddModelArgs> record(
        "AddModelArgs", field("name", &AddModelArgs::name), field("provider", &AddModelArgs::provider),
        field("endpoint", &AddModelArgs::endpoint), field("apiKey", &AddModelArgs::api_key),
        field("modelId", &AddModelArgs::model_id), field("supportsReasoning", &AddModelArgs::supports_reasoning));
    return record;
}
struct UpdateModelArgs {
    std::string id;
    std::string name;
    std::string provider;
    std::string endpoint;
    std::optional<std::string> api_key;
    std::string model_id;
    std::optional<bool> supports_reasoning;
};
const core::json::Record<UpdateModelArgs>& json_record(core::json::Tag<UpdateModelArgs>) {
    using core::json::field;
    static const core::json::Record<UpdateModelArgs> record(
        "UpdateModelArgs", field("id", &UpdateModelArgs::id), field("name", &UpdateModelArgs::name),
        field("provider", &UpdateModelArgs::provider), field("endpoint", &UpdateModelArgs::endpoint),
        field("apiKey", &UpdateModelArgs::api_key), field("modelId", &UpdateModelArgs::model_id),
        field("supportsReasoning", &UpdateModelArgs::supports_reasoning));
    return record;
}
struct ModelIdArgs {
    std::string model_id;
};
const core::json::Record<ModelIdArgs>& json_record(core::json::Tag<ModelIdArgs>) {
    static const core::json::Record<ModelIdArgs> record("ModelIdArgs",
                                                       core::json::field("modelId", &ModelIdArgs::model_id));
    return record;
}
struct SetDefaultModelArgs {
    std::string model_type;
    std::string model_id;
};
const core::json::Record<SetDefaultModelArgs>& json_record(core::json::Tag<SetDefaultModelArgs>) {
    using core::json::field;
    static const core::json::Record<SetDefaultModelArgs> record("SetDefaultModelArgs",
                                                               field("modelType", &SetDefaultModelArgs::model_type),
                                                               field("modelId", &SetDefaultModelArgs::model_id));
    return record;
}
struct SwitchAzureModelArgs {
    std::string model;
};
const core::json::Record<SwitchAzureModelArgs>& json_record(core::json::Tag<SwitchAzureModelArgs>) {
    static const core::json::Record<SwitchAzureModelArgs> record(
        "SwitchAzureModelArgs", core::json::field("model", &SwitchAzureModelArgs::model));
    return record;
}
struct ConnectionTestArgs {
    std::string endpoint;
    std::string api_key;
    std::string model_id;
    std::string provider;
};
const core::json::Record<ConnectionTestArgs>& json_record(core::json::Tag<ConnectionTestArgs>) {
    using core::json::field;
    static const core::json::Record<ConnectionTestArgs> record(
        "ConnectionTestArgs", field("endpoint", &ConnectionTestArgs::endpoint),
        field("apiKey", &ConnectionTestArgs::api_key), field("modelId", &ConnectionTestArgs::model_id),
        field("provider", &ConnectionTestArgs::provider));
    return record;
}

struct DefaultModelAnswer {
    std::string model_type;
    std::string model_id;
};
const core::json::Record<DefaultModelAnswer>& json_record(core::json::Tag<DefaultModelAnswer>) {
    using core::json::field;
    static const core::json::Record<DefaultModelAnswer> record("DefaultModel",
                                                              field("model_type", &DefaultModelAnswer::model_type),
                                                              field("model_id", &DefaultModelAnswer::model_id));
    return record;
}

core::Json entry_json(const config::AIModelEntry& entry) { return to_json(config::model_entry_to_front_end(entry)); }

core::Json entries_json(const std::vector<config::AIModelEntry>& entries) {
    core::Json out = core::Json::array();
    for (const auto& entry : entries) out.push_back(entry_json(entry));
    return out;
}

core::Json optional_entry_json(const std::optional<config::AIModelEntry>& entry) {
    return entry ? entry_json(*entry) : core::Json();
}

// Puts `client` in place of the active client and wakes everything waiting for a usable one.
void install_client(CommandContext& context, std::shared_ptr<llm::LlmClient> client) {
    context.model.install(std::move(client), context.client_ready);
}

std::shared_ptr<auth::BackendTokenProvider> backend_tokens(CommandContext& context) {
    return std::make_shared<app::AccessTokenBackendTokens>(context.token_manager);
}

bool signed_in(CommandContext& context) {
    return context.token_manager != nullptr && context.token_manager->has_auth_client();
}

// ---- Custom models.

CommandResult get_custom_ai_models(CommandContext& context, const core::Json&) {
    return entries_json(read_config(context, [](const config::AppConfig& c) { return c.ai_models.custom_models; }));
}

CommandResult add_custom_ai_model(CommandContext& context, const AddModelArgs& args) {
    log::info(models_log_module, fmt::format("Adding custom AI model: {}", args.name));
    settings::CustomModelForm form{args.name, args.provider, args.endpoint, args.api_key, args.model_id,
                                   args.supports_reasoning};
    auto entry = settings::make_custom_model(form, core::uuid_v4(), unix_now(context));
    if (!entry) return error_text(entry.error());
    auto added = change_config(
        context,
        [&](config::AppConfig& copy) -> core::Result<void> {
            copy.ai_models.custom_models.push_back(*entry);
            return {};
        },
        model_save_failure);
    if (!added) return std::unexpected(std::move(added.error()));
    log::info(models_log_module, fmt::format("Custom AI model added with id: {}", entry->id));
    return entry_json(*entry);
}

CommandResult update_custom_ai_model(CommandContext& context, const UpdateModelArgs& args) {
    log::info(models_log_module, fmt::format("Updating custom AI model: {}", args.id));
    settings::CustomModelForm form{args.name, args.provider, args.endpoint, args.api_key, args.model_id,
                                   args.supports_reasoning};
    bool is_active = false;
    auto updated = change_config(
        context,
        [&](config::AppConfig& copy) -> core::Result<config::AIModelEntry> {
            auto entry = TRY(settings::update_custom_model(copy.ai_models, args.id, form));
            const auto& selection = copy.ai_models.active_selection;
            is_active = selection.model_entry_id == args.id && !selection.is_system;
            return entry;
        },
        model_save_failure);
    if (!updated) return std::unexpected(std::move(updated.error()));
    if (is_active) {
        auto client = llm::create_client_from_model_entry(*updated, context.client_options);
        if (client) {
            install_client(context, std::move(*client));
            log::info(models_log_module, fmt::format("Recreated LLM client for updated active model: {}", args.id));
        }
    }
    log::info(models_log_module, fmt::format("Custom AI model updated: {}", args.id));
    return entry_json(*updated);
}

CommandResult delete_custom_ai_model(CommandContext& context, const ModelIdArgs& args) {
    log::info(models_log_module, fmt::format("Deleting custom AI model: {}", args.model_id));
    auto deleted = change_config(
        context,
        [&](config::AppConfig& copy) { return settings::delete_custom_model(copy.ai_models, args.model_id); },
        model_save_failure);
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    log::info(models_log_module, fmt::format("Custom AI model deleted: {}", args.model_id));
    return core::Json();
}

CommandResult set_default(CommandContext& context, std::string_view type, const std::string& model_id) {
    log::info(models_log_module, fmt::format("Setting default model: type={}, id={}", type, model_id));
    auto set = change_config(
        context, [&](config::AppConfig& copy) { return settings::set_default_model(copy.ai_models, type, model_id); },
        model_save_failure);
    if (!set) return std::unexpected(std::move(set.error()));
    log::info(models_log_module, fmt::format("Default model set to: {} ({})", model_id, type));
    return core::Json();
}

CommandResult get_default_model(CommandContext& context, const core::Json&) {
    auto chosen = read_config(context, [](const config::AppConfig& c) { return settings::default_model(c.ai_models); });
    return to_json(DefaultModelAnswer{chosen.model_type, chosen.model_id});
}

CommandResult switch_to_custom_model(CommandContext& context, const ModelIdArgs& args) {
    log::info(models_log_module, fmt::format("Switching to custom AI model: {}", args.model_id));
    struct Found {
        config::AIModelEntry entry;
        std::string backend_url;
    };
    auto found = read_config(context, [&](const config::AppConfig& c) -> std::optional<Found> {
        const config::AIModelEntry* entry = config::find_model_entry(c.ai_models, args.model_id);
        if (entry == nullptr) return std::nullopt;
        return Found{*entry, c.backend_url};
    });
    if (!found) return std::unexpected(fmt::format("Model not found: {}", args.model_id));
    auto client = found->entry.is_system && !found->backend_url.empty() && signed_in(context)
                      ? llm::create_backend_routed_client(found->entry, found->backend_url, backend_tokens(context),
                                                          context.client_options)
                      : llm::create_client_from_model_entry(found->entry, context.client_options);
    if (!client) return error_text(client.error());
    auto saved = change_config(
        context,
        [&](config::AppConfig& copy) -> core::Result<void> {
            copy.ai_models.active_selection = {args.model_id, found->entry.is_system};
            return {};
        },
        model_save_failure);
    if (!saved) return std::unexpected(std::move(saved.error()));
    install_client(context, std::move(*client));
    if (context.telemetry != nullptr) context.telemetry->track_event("model_switched", {{"to_model", args.model_id}});
    log::info(models_log_module, fmt::format("Switched to custom AI model: {}", args.model_id));
    return core::Json();
}

std::optional<config::AIModelEntry> active_entry(CommandContext& context, bool custom_only) {
    return read_config(context, [&](const config::AppConfig& c) -> std::optional<config::AIModelEntry> {
        const auto& selection = c.ai_models.active_selection;
        if (custom_only && selection.is_system) return std::nullopt;
        const config::AIModelEntry* entry = config::find_model_entry(c.ai_models, selection.model_entry_id);
        if (entry == nullptr) return std::nullopt;
        return *entry;
    });
}

// ---- System models and the provider family.

CommandResult get_system_ai_models(CommandContext& context, const core::Json&) {
    return entries_json(read_config(context, [](const config::AppConfig& c) { return c.ai_models.system_models; }));
}

CommandResult get_azure_model(CommandContext& context, const core::Json&) {
    return core::Json(read_config(context, [](const config::AppConfig& c) {
        return c.advanced.api_endpoints.azure_model;
    }));
}

std::string model_unavailable(std::string_view model) {
    return fmt::format("Modelo '{}' no disponible. Los modelos se cargan después del inicio de sesión.", model);
}

CommandResult switch_azure_model(CommandContext& context, const SwitchAzureModelArgs& args) {
    log::info(models_log_module, fmt::format("Switching Azure model to: {}", args.model));
    const std::string entry_id = fmt::format("system-{}", args.model);
    auto saved = change_config(
        context,
        [&](config::AppConfig& copy) -> core::Result<void> {
            if (config::find_model_entry(copy.ai_models, entry_id) == nullptr) return core::fail(model_unavailable(args.model));
            copy.advanced.api_endpoints.azure_model = args.model;
            copy.ai_models.active_selection = {entry_id, true};
            return {};
        },
        "Error guardando config: {}");
    if (!saved) return std::unexpected(std::move(saved.error()));
    struct Route {
        config::AIModelEntry entry;
        std::string backend_url;
    };
    auto route = read_config(context, [&](const config::AppConfig& c) -> std::expected<Route, std::string> {
        const config::AIModelEntry* entry = config::find_model_entry(c.ai_models, entry_id);
        if (entry == nullptr) return std::unexpected(model_unavailable(args.model));
        return Route{*entry, c.backend_url};
    });
    if (!route) return std::unexpected(std::move(route.error()));
    if (route->backend_url.empty() || !signed_in(context))
        return std::unexpected(
            std::string("Backend routing no disponible. Inicia sesión para usar modelos del sistema."));
    auto client = llm::create_backend_routed_client(route->entry, route->backend_url, backend_tokens(context),
                                                    context.client_options);
    if (!client) return error_text(client.error());
    install_client(context, std::move(*client));
    log::info(models_log_module, fmt::format("Azure model switched to: {}", args.model));
    return core::Json();
}

// Every client of this program belongs to the one provider family the front end knows.
constexpr std::string_view provider_family = "AzureOpenAI";

CommandResult get_active_llm_provider(CommandContext& context, const core::Json&) {
    if (!context.model.get()) return std::unexpected(std::string("LLM client not initialized"));
    return core::Json(provider_family);
}

// ---- Connection test.

CommandResult test_custom_model_connection(CommandContext& context, const ConnectionTestArgs& args) {
    auto verdict = settings::test_custom_model_connection({args.endpoint, args.api_key, args.model_id, args.provider},
                                                          context.client_options);
    if (!verdict) return error_text(verdict.error());
    return core::Json(*verdict);
}

}  // namespace

void register_model_commands(CommandTable& table) {
    table.add("get_llm_provider", RunMode::Task,
              [](CommandContext&, const core::Json&) -> CommandResult { return core::Json(provider_family); });
    table.add("get_active_llm_provider", RunMode::Task, get_active_llm_provider);
    table.add_with_args<SwitchAzureModelArgs>("switch_azure_model", RunMode::Task, switch_azure_model);
    table.add("get_azure_model", RunMode::Task, get_azure_model);
    table.add("get_system_ai_models", RunMode::Task, get_system_ai_models);
    table.add("get_custom_ai_models", RunMode::Task, get_custom_ai_models);
    table.add_with_args<AddModelArgs>("add_custom_ai_model", RunMode::Task, add_custom_ai_model);
    table.add_with_args<UpdateModelArgs>("update_custom_ai_model", RunMode::Task, update_custom_ai_model);
    table.add_with_args<ModelIdArgs>("delete_custom_ai_model", RunMode::Task, delete_custom_ai_model);
    table.add_with_args<ModelIdArgs>("set_default_custom_model", RunMode::Task,
                                     [](CommandContext& context, const ModelIdArgs& args) {
                                         return set_default(context, "custom", args.model_id);
                                     });
    table.add_with_args<SetDefaultModelArgs>("set_default_model", RunMode::Task,
                                             [](CommandContext& context, const SetDefaultModelArgs& args) {
                                                 return set_default(context, args.model_type, args.model_id);
                                             });
    table.add("get_default_model", RunMode::Task, get_default_model);
    table.add_with_args<ConnectionTestArgs>("test_custom_model_connection", RunMode::Task,
                                            test_custom_model_connection);
    table.add_with_args<ModelIdArgs>("switch_to_custom_model", RunMode::Task, switch_to_custom_model);
    table.add("get_active_custom_model", RunMode::Task, [](CommandContext& context, const core::Json&) -> CommandResult {
        return optional_entry_json(active_entry(context, true));
    });
    table.add("get_active_model_entry", RunMode::Task, [](CommandContext& context, const core::Json&) -> CommandResult {
        return optional_entry_json(active_entry(context, false));
    });
}

}  // namespace lumora::commands
