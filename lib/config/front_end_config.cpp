#include "config/front_end_config.h"

#include <vector>

#include <fmt/format.h>

#include "config/config_credentials.h"
#include "config/config_error.h"
#include "config/data_protector.h"
#include "config/provider_urls.h"
#include "core/text/utf8.h"

namespace lumora::config {

namespace {

constexpr std::string_view bullets = pin_mask;  // eight bullets
constexpr std::size_t shown_tail_chars = 4;
constexpr std::size_t min_chars_to_show_tail = 16;

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    while (!text.empty()) {
        auto decoded = core::decode_utf8(text);
        text.remove_prefix(decoded.length);
        ++count;
    }
    return count;
}

std::string_view last_chars(std::string_view text, std::size_t n) {
    std::size_t total = char_count(text);
    std::string_view rest = text;
    for (std::size_t skip = total > n ? total - n : 0; skip > 0; --skip)
        rest.remove_prefix(core::decode_utf8(rest).length);
    return rest;
}

void mask_in_place(std::string& secret) { secret = mask_secret(secret); }

// A received value equal to the stored value's mask keeps the stored value.
void unmask_in_place(std::string& received, const std::string* stored) {
    if (stored != nullptr && received == mask_secret(*stored)) received = *stored;
}

void mask_entry(AIModelEntry& entry) {
    if (std::string* key = entry.provider_config.api_key()) mask_in_place(*key);
}

const AIModelEntry* find_by_id(const std::vector<AIModelEntry>& list, std::string_view id) {
    for (const auto& entry : list)
        if (entry.id == id) return &entry;
    return nullptr;
}

core::Result<void> unmask_entries(std::vector<AIModelEntry>& received, const std::vector<AIModelEntry>& stored) {
    for (auto& entry : received) {
        const AIModelEntry* previous = find_by_id(stored, entry.id);
        entry = TRY(merge_model_entry_from_front_end(previous, std::move(entry)));
    }
    return {};
}

void mask_older_models(CustomModelsConfig& section) {
    for (auto& model : section.models) mask_in_place(model.api_key);
}

// As for the catalogue's entries: a masked key comes back as the stored one only while the model keeps its
// provider and address; the stored key never follows the model to another server.
core::Result<void> unmask_older_models(CustomModelsConfig& received, const CustomModelsConfig& stored) {
    for (auto& model : received.models) {
        for (const auto& old : stored.models) {
            if (old.id != model.id) continue;
            if (old.api_key.empty() || model.api_key != mask_secret(old.api_key)) break;
            if (old.provider != model.provider || old.endpoint != model.endpoint) {
                if (usable_credential(old.api_key).empty()) break;  // a key that cannot be opened is just dropped
                return std::unexpected(key_not_carried(model.name));
            }
            model.api_key = old.api_key;
            break;
        }
    }
    return {};
}

}  // namespace

std::string mask_secret(std::string_view secret) {
    if (secret.empty()) return {};
    // A value kept in its protected form (it could not be opened) is no usable key: shown as not set. The empty
    // text coming back still keeps it, so it opens again once the protection key is usable.
    if (DataProtector::is_protected(secret)) return {};
    std::string masked(bullets);
    if (char_count(secret) >= min_chars_to_show_tail) masked += last_chars(secret, shown_tail_chars);
    return masked;
}

AIModelEntry model_entry_to_front_end(const AIModelEntry& entry) {
    AIModelEntry copy = entry;
    mask_entry(copy);
    return copy;
}

core::Error key_not_carried(std::string_view model_name) {
    return core::Error(ConfigErrorCode::KeyNotCarried,
                       fmt::format("Escribe de nuevo la clave API del modelo \"{}\": su proveedor o su dirección "
                                   "cambiaron y la clave guardada no se envía a otro servidor.",
                                   model_name));
}

core::Result<AIModelEntry> merge_model_entry_from_front_end(const AIModelEntry* stored, AIModelEntry received) {
    // An address typed by the user is kept in the form the clients append their paths to.
    if (stored == nullptr || received.provider_config.base_url() != stored->provider_config.base_url())
        normalize_base_url(received.provider_config);
    std::string* key = received.provider_config.api_key();
    const std::string* stored_key = stored != nullptr ? stored->provider_config.api_key() : nullptr;
    if (key == nullptr || stored_key == nullptr || stored_key->empty() || *key != mask_secret(*stored_key))
        return received;
    if (!same_destination(stored->provider_config, received.provider_config)) {
        // A sealed key that could not be opened is not worth keeping for another server: it is simply dropped.
        if (usable_credential(*stored_key).empty()) return received;
        return std::unexpected(key_not_carried(received.name));
    }
    *key = *stored_key;
    return received;
}

AdvancedConfig advanced_to_front_end(const AdvancedConfig& advanced) {
    AdvancedConfig copy = advanced;
    copy.pin = std::string(pin_mask);
    mask_older_models(copy.custom_models);
    return copy;
}

core::Result<AdvancedConfig> merge_advanced_from_front_end(const AdvancedConfig& stored, AdvancedConfig received) {
    if (received.pin == pin_mask) {
        received.pin = stored.pin;
    } else {
        received.pin = TRY(hash_pin(received.pin));
    }
    TRY(unmask_older_models(received.custom_models, stored.custom_models));
    return received;
}

AppConfig to_front_end(const AppConfig& config) {
    AppConfig copy = config;
    copy.advanced = advanced_to_front_end(config.advanced);
    for (auto& entry : copy.ai_models.system_models) mask_entry(entry);
    for (auto& entry : copy.ai_models.custom_models) mask_entry(entry);
    mask_in_place(copy.voice.speech_key);
    return copy;
}

core::Result<AppConfig> merge_from_front_end(const AppConfig& stored, AppConfig received) {
    received.advanced = TRY(merge_advanced_from_front_end(stored.advanced, std::move(received.advanced)));
    // The organisation's models are the back end's, never the page's: a refresh that landed after the page read
    // its copy must not be undone by it.
    received.ai_models.system_models = stored.ai_models.system_models;
    const ActiveModelSelection& chosen = received.ai_models.active_selection;
    if (chosen.is_system && find_by_id(stored.ai_models.system_models, chosen.model_entry_id) == nullptr)
        received.ai_models.active_selection = stored.ai_models.active_selection;
    TRY(unmask_entries(received.ai_models.custom_models, stored.ai_models.custom_models));
    unmask_in_place(received.voice.speech_key, &stored.voice.speech_key);
    return received;
}

}  // namespace lumora::config
