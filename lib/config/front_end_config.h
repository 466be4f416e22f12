// The configuration as the front end sees it, and the way a copy sent back is merged with the stored one.
//
// Secrets never reach the page in clear: every credential (provider API keys, older custom-model keys, the voice
// speech key) is replaced by a mask, and the PIN by `pin_mask`. When the page sends a record back, a value equal
// to the mask of the stored value means "unchanged" and the stored secret is kept; any other value is a new one.
// A stored key stays only with the provider and address it was given for: an entry whose provider or base URL
// changed must come with its key typed again (KeyNotCarried), so no key reaches a server it was not meant for.
// A new PIN is hashed at once, so the clear PIN never stays in memory.
// Thread-safety: pure functions over the values passed in.
#pragma once

#include <string>
#include <string_view>

#include "config/app_config.h"
#include "core/error.h"

namespace lumora::config {

// What the page shows in place of a secret: eight bullets, followed by the last four characters of a key of at
// least 16 characters (so a short key is not mostly revealed). An empty value stays empty; a value kept in its
// protected form (it could not be opened) is shown as not set (empty), and the page sending that back keeps it.
std::string mask_secret(std::string_view secret);

// What the page receives in place of the PIN.
inline constexpr std::string_view pin_mask = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// ---- Whole configuration (get_config / update_config).
AppConfig to_front_end(const AppConfig& config);
// `received` was read from the page's JSON by the same rules as the file (no corrections of older forms).
// The organisation's models always come from `stored` (a remote refresh may have replaced them after the page
// read its copy), and a system selection that `stored` no longer publishes keeps the stored selection. A model's
// base URL the page changed is normalised by its provider's rule. Errors: PinHashFailed, KeyNotCarried.
core::Result<AppConfig> merge_from_front_end(const AppConfig& stored, AppConfig received);

// ---- Advanced settings (get_advanced_settings / update_advanced_settings).
AdvancedConfig advanced_to_front_end(const AdvancedConfig& advanced);
core::Result<AdvancedConfig> merge_advanced_from_front_end(const AdvancedConfig& stored, AdvancedConfig received);

// ---- One catalogue entry (the model commands). `stored` is the entry the received one replaces, or null.
AIModelEntry model_entry_to_front_end(const AIModelEntry& entry);
// Errors: KeyNotCarried.
core::Result<AIModelEntry> merge_model_entry_from_front_end(const AIModelEntry* stored, AIModelEntry received);

// The answer when an untouched key would follow a model to another provider or address.
core::Error key_not_carried(std::string_view model_name);

}  // namespace lumora::config
