// TokenStore: the protected token file of a service. The signed-in user's token set (StoredTokens) outlives the
// process as compact JSON sealed with the DataProtector (bound to this user's key file), in
// "<product folder>/tokens/<service>_oauth-tokens.dat": the folder mode 0700, the file 0600, replaced whole and
// atomically on every save (a crash leaves the old file or the new one, never a torn one).
//
// Errors carry the texts the sign-in reports ("Failed to read encrypted token file: {}", "DPAPI decryption
// failed: {}", …); the store logs nothing itself.
// Thread-safety: the store keeps nothing in memory; every member may be called from any thread. Concurrent saves
// are ordered only by their callers' locks (the last rename wins, each file whole).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "config/data_protector.h"
#include "core/error.h"
#include "core/json/record.h"

namespace lumora {
class Folders;
}

namespace lumora::auth {

enum class TokenStoreError {
    NoDataDir,        // "Failed to get local app data directory"
    CreateDirFailed,  // "Failed to create token directory: {}"
    SerializeFailed,  // "Failed to serialize tokens to JSON: {}"
    EncryptFailed,    // "DPAPI encryption failed: {}"
    WriteFailed,      // "Failed to write encrypted token file: {}"
    ReadFailed,       // "Failed to read encrypted token file: {}" (a missing file included)
    DecryptFailed,    // "DPAPI decryption failed: {}": another user's key, a damaged or changed file
    InvalidUtf8,      // "Invalid UTF-8 in decrypted token: {}"
    DeserializeFailed,  // "Failed to deserialize tokens from JSON: {}"
};

// The margin before `expires_at` from which a stored token counts as expired.
inline constexpr std::int64_t stored_token_expiry_margin_seconds = 300;

struct StoredTokens {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::int64_t> expires_at;  // Unix seconds
    std::optional<std::string> tenant_id;

    // True from `expires_at` minus 300 s on, and for a record without expiry: such a token cannot be trusted for
    // ever, so it is refreshed like an expired one.
    bool is_expired(std::int64_t now_unix_seconds) const {
        return !expires_at || now_unix_seconds >= *expires_at - stored_token_expiry_margin_seconds;
    }

    bool operator==(const StoredTokens&) const = default;
};
const core::json::Record<StoredTokens>& json_record(core::json::Tag<StoredTokens>);

class TokenStore {
public:
    // The store of the product folder of `folders` ("tokens" inside it), sealing with that folder's key file.
    // Does not fail: a missing folder or key is reported by each call. The key file is opened (and created) only
    // when a token file is read or written, so a start with nobody signed in does not touch it.
    static TokenStore for_folders(const Folders& folders);

    TokenStore(std::filesystem::path tokens_dir, config::DataProtector protector);

    // The service's file path; creates the token folder (0700) when it is missing.
    core::Result<std::filesystem::path> token_file_path(std::string_view service) const;
    core::Result<void> save_stored_tokens(std::string_view service, const StoredTokens& tokens) const;
    // A missing file is an error (ReadFailed), not an empty result.
    core::Result<StoredTokens> load_stored_tokens(std::string_view service) const;
    // Removes the file when it exists; never fails (a failed removal leaves the file).
    void delete_stored_tokens(std::string_view service) const;

private:
    // The protector, opened on first use; copies of the store share it.
    struct ProtectorCell {
        std::optional<std::filesystem::path> product_dir;  // where to open it; none when given or unavailable
        std::once_flag opened;
        core::Result<config::DataProtector> value = core::fail(std::string("not opened"));
    };

    TokenStore(core::Result<std::filesystem::path> tokens_dir, std::shared_ptr<ProtectorCell> protector)
        : tokens_dir_(std::move(tokens_dir)), protector_(std::move(protector)) {}
    const core::Result<config::DataProtector>& protector() const;

    core::Result<std::filesystem::path> tokens_dir_;
    std::shared_ptr<ProtectorCell> protector_;
};

// "<service>_oauth-tokens.dat" with ":", "/", "\" and " " replaced by "_".
std::string token_file_name(std::string_view service);

}  // namespace lumora::auth
