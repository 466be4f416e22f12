// The configuration commands: the whole configuration read and replaced (secrets masked on the way out, a mask
// sent back keeps the stored secret), the PIN-guarded advanced section, and the integrations section.
#include <algorithm>

#include <fmt/format.h>

#include "commands/command_registry.h"
#include "commands/config_access.h"
#include "config/front_end_config.h"
#include "core/text/debug_quote.h"
#include "log/logger.h"
#include "pipeline/pipeline_host.h"
#include "store/bulk_removal.h"

namespace lumora::commands {

namespace {

constexpr std::string_view config_log_module = "config";

struct UpdateConfigArgs {
    config::AppConfig config;
};
const core::json::Record<UpdateConfigArgs>& json_record(core::json::Tag<UpdateConfigArgs>) {
    static const core::json::Record<UpdateConfigArgs> record("UpdateConfigArgs",
                                                            core::json::field("config", &UpdateConfigArgs::config));
    return record;
}

struct PinArgs {
    std::string pin;
};
const core::json::Record<PinArgs>& json_record(core::json::Tag<PinArgs>) {
    static const core::json::Record<PinArgs> record("PinArgs", core::json::field("pin", &PinArgs::pin));
    return record;
}

struct UpdateAdvancedArgs {
    std::string pin;
    config::AdvancedConfig advanced;
};
const core::json::Record<UpdateAdvancedArgs>& json_record(core::json::Tag<UpdateAdvancedArgs>) {
    using core::json::field;
    static const core::json::Record<UpdateAdvancedArgs> record("UpdateAdvancedArgs",
                                                              field("pin", &UpdateAdvancedArgs::pin),
                                                              field("advanced", &UpdateAdvancedArgs::advanced));
    return record;
}

std::int64_t local_file_embeddings(CommandContext& context) {
    if (context.db == nullptr) return 0;
    auto connection = context.db->acquire();
    if (!connection) return 0;
    // Chunks a removal under way has fenced (the index cleared, the data reset) count for nothing.
    auto kept = store::kept_chunks_sql(**connection, "e");
    if (!kept) return 0;
    auto row = (*connection)->fetch_one(
        "SELECT COUNT(*) AS count FROM unified_embeddings e WHERE e.source_type = 'LocalFile'" + *kept);
    if (!row) return 0;
    return row->get<std::int64_t>("count").value_or(0);
}

CommandResult get_config(CommandContext& context, const core::Json&) {
    config::AppConfig copy = read_config(context, [](const config::AppConfig& c) { return c; });
    copy.rag.embeddings_ready = local_file_embeddings(context) > 0;
    config::AppConfig shown = config::to_front_end(copy);
    // The PIN never leaves the back end through the whole-configuration read.
    shown.advanced.pin.clear();
    return to_json(shown);
}

bool has_path(const std::vector<config::FolderConfig>& folders, const std::string& path) {
    return std::any_of(folders.begin(), folders.end(), [&](const config::FolderConfig& f) { return f.path == path; });
}

std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += core::debug_quote(items[i]);
    }
    return out + "]";
}

struct FolderChanges {
    std::vector<std::string> to_index;
    std::vector<std::string> removed;
    // Kept folders whose filters, size limit or extension lists changed: they are compared with the index again.
    std::vector<std::string> refiltered;
};

// The indexing run compares a folder whose filters differ from its last walk's with the index again (rows of newly
// admitted files added, reasons updated, rows now left out removed), so such a change only has to start a run.
std::vector<std::string> refiltered_folders(const config::AppConfig& current, const config::AppConfig& next) {
    const bool global = current.max_file_size_mb != next.max_file_size_mb ||
                        current.ignored_extensions != next.ignored_extensions ||
                        current.include_hidden_files != next.include_hidden_files;
    std::vector<std::string> folders;
    for (const auto& folder : next.folders) {
        const auto before = std::find_if(current.folders.begin(), current.folders.end(),
                                         [&](const config::FolderConfig& f) { return f.path == folder.path; });
        if (before == current.folders.end()) continue;  // a new folder is indexed as one
        if (!global && before->filters == folder.filters) continue;
        log::info(config_log_module, fmt::format("Filters changed for folder: {}", folder.path));
        folders.push_back(folder.path);
    }
    return folders;
}

FolderChanges compare_folders(const std::vector<config::FolderConfig>& current,
                              const std::vector<config::FolderConfig>& next) {
    FolderChanges changes;
    for (const auto& folder : next) {
        if (has_path(current, folder.path) || folder.index_status != config::IndexStatus::Pending) continue;
        log::info(config_log_module, fmt::format("New folder to index: {}", folder.path));
        changes.to_index.push_back(folder.path);
    }
    for (const auto& folder : current) {
        if (has_path(next, folder.path)) continue;
        log::info(config_log_module, fmt::format("Removed folder detected: {}", folder.path));
        changes.removed.push_back(folder.path);
    }
    return changes;
}

CommandResult update_config(CommandContext& context, UpdateConfigArgs args) {
    FolderChanges changes;
    config::AppConfig in_force;
    bool auto_indexing_on = false;
    {
        auto guard = context.config_lock.acquire(core::CancellationToken::never());
        (void)guard;
        const config::AppConfig& stored = context.config;
        log::debug(config_log_module, fmt::format("Comparing configs - Current has {} folders, New has {} folders",
                                       stored.folders.size(), args.config.folders.size()));
        changes = compare_folders(stored.folders, args.config.folders);
        log::debug(config_log_module, fmt::format("Summary: {} folders to index, {} folders to remove", changes.to_index.size(),
                                       changes.removed.size()));
        // The advanced section, PIN included, changes only through the PIN-guarded command: whatever the page
        // sent for it is replaced by the section in force (shown masked, so the merge keeps every stored secret).
        args.config.advanced = config::advanced_to_front_end(stored.advanced);
        auto merged = config::merge_from_front_end(stored, std::move(args.config));
        if (!merged) return error_text(merged.error());
        merged->advanced = stored.advanced;
        changes.refiltered = refiltered_folders(stored, *merged);
        auto_indexing_on = !stored.auto_indexing_enabled && merged->auto_indexing_enabled;
        log::info(config_log_module, "Saving config to disk and updating in-memory state...");
        auto saved = config::save_app_config(context.folders, *merged);
        if (!saved) return error_text(saved.error());
        put_config_in_force(context, std::move(*merged));
        in_force = context.config;
    }
    log::info(config_log_module, fmt::format("In-memory config updated. New folder count: {}", in_force.folders.size()));
    if (context.features != nullptr) {
        auto write = context.features->lock.acquire_write(core::CancellationToken::never());
        context.features->value.onenote = in_force.integrations.onenote_enabled;
    }
    log::info(config_log_module, fmt::format("Updated OneNote integration state: {}", in_force.integrations.onenote_enabled));
    if (context.folder_changes != nullptr)
        context.folder_changes->set_pipeline_embedding_timeout(std::uint64_t{in_force.rag.embedding_timeout_secs} *
                                                               1000);
    if (!changes.removed.empty() && context.folder_changes != nullptr) {
        std::vector<std::string> remaining;
        for (const auto& folder : in_force.folders) remaining.push_back(folder.path);
        for (const auto& file : in_force.individual_files) remaining.push_back(file);
        context.folder_changes->clean_up_removed_folders(changes.removed, remaining);
    }
    if (!changes.to_index.empty()) {
        log::info(config_log_module, fmt::format("Triggering files pipeline for {} new folder(s): {}", changes.to_index.size(),
                                      quoted_list(changes.to_index)));
    }
    if (!changes.refiltered.empty()) {
        log::info(config_log_module, fmt::format("Triggering files pipeline for {} folder(s) with changed filters: {}",
                                                 changes.refiltered.size(), quoted_list(changes.refiltered)));
    }
    if (auto_indexing_on) {
        // Nothing watched the folders while automatic indexing was off: they are walked again.
        log::info(config_log_module, "Automatic indexing switched on: walking every folder");
        if (context.pipeline) context.pipeline->pending_changes()->request_full_walk_of_all();
    }
    if ((!changes.to_index.empty() || !changes.refiltered.empty() || auto_indexing_on) && context.folder_changes != nullptr) {
        context.folder_changes->start_auto_indexing();
    }
    return core::Json();
}

constexpr std::string_view wrong_pin = "PIN incorrecto";

// The outcome of a PIN check: refused unchecked (too many wrong PINs), wrong, or the stored hash it matched.
struct PinCheck {
    std::optional<std::string> refusal;
    std::optional<std::string> matched_hash;
};

// Checks `pin` against the stored PIN. The hash is read under the configuration lock, but the deliberately slow
// comparison runs outside it, so a PIN check never holds up the other configuration commands. Wrong PINs are
// counted: past a few, attempts must wait and nothing is compared.
PinCheck check_pin(CommandContext& context, const std::string& pin) {
    if (auto refused = context.pin_attempts->start_attempt()) return {std::move(refused), std::nullopt};
    std::string stored = read_config(context, [](const config::AppConfig& c) { return c.advanced.pin; });
    const bool matched = config::pin_matches(stored, pin);
    context.pin_attempts->finish_attempt(matched);
    if (!matched) return {};
    return {std::nullopt, std::move(stored)};
}

// The command's answer when the check did not match.
std::string check_failure(PinCheck& check) { return check.refusal ? std::move(*check.refusal) : std::string(wrong_pin); }

CommandResult verify_advanced_pin(CommandContext& context, const PinArgs& args) {
    PinCheck check = check_pin(context, args.pin);
    if (check.refusal) return std::unexpected(std::move(*check.refusal));
    return core::Json(check.matched_hash.has_value());
}

CommandResult get_advanced_settings(CommandContext& context, const PinArgs& args) {
    PinCheck check = check_pin(context, args.pin);
    if (!check.matched_hash) return std::unexpected(check_failure(check));
    const std::string& checked = *check.matched_hash;
    auto shown = read_config(context, [&](const config::AppConfig& c) -> std::optional<config::AdvancedConfig> {
        // The PIN changed between the check and this read: the one checked is no longer the PIN.
        if (c.advanced.pin != checked) return std::nullopt;
        // Masked like every secret: the PIN and older model keys are not sent back in clear.
        return config::advanced_to_front_end(c.advanced);
    });
    if (!shown) return std::unexpected(std::string(wrong_pin));
    return to_json(*shown);
}

CommandResult update_advanced_settings(CommandContext& context, UpdateAdvancedArgs args) {
    PinCheck check = check_pin(context, args.pin);
    if (!check.matched_hash) return std::unexpected(check_failure(check));
    const std::string& checked = *check.matched_hash;
    auto changed = change_config(
        context,
        [&](config::AppConfig& copy) -> core::Result<void> {
            if (copy.advanced.pin != checked) return core::fail(std::string(wrong_pin));
            copy.advanced = TRY(config::merge_advanced_from_front_end(copy.advanced, std::move(args.advanced)));
            return {};
        },
        "{}");
    if (!changed) return std::unexpected(std::move(changed.error()));
    return core::Json();
}

CommandResult get_integrations_config(CommandContext& context, const core::Json&) {
    auto integrations = read_config(context, [](const config::AppConfig& c) { return c.integrations; });
    // Every key of the section in its place; a source that never synchronised answers null (config.json leaves
    // those last-sync keys out).
    const core::Json stored_form = to_json(integrations);
    core::Json out = core::Json::object();
    for (const auto& field : core::json::Codec<config::IntegrationsConfig>::def().fields()) {
        auto it = stored_form.find(field->key());
        out[field->key()] = it != stored_form.end() ? *it : core::Json(nullptr);
    }
    return out;
}

}  // namespace

void register_config_commands(CommandTable& table) {
    table.add("get_config", RunMode::Task, get_config);
    table.add_with_args<UpdateConfigArgs>("update_config", RunMode::Task, update_config);
    table.add_with_args<PinArgs>("verify_advanced_pin", RunMode::Task, verify_advanced_pin);
    table.add_with_args<PinArgs>("get_advanced_settings", RunMode::Task, get_advanced_settings);
    table.add_with_args<UpdateAdvancedArgs>("update_advanced_settings", RunMode::Task, update_advanced_settings);
    table.add("get_integrations_config", RunMode::Task, get_integrations_config);
}

}  // namespace lumora::commands
