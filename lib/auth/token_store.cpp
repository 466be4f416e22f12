#include "auth/token_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/fs/atomic_file.h"
#include "core/fs/os_error.h"
#include "core/fs/own_file.h"
#include "core/text/utf8.h"
#include "log/folders.h"

namespace lumora::auth {

const core::json::Record<StoredTokens>& json_record(core::json::Tag<StoredTokens>) {
    using core::json::field;
    static const core::json::Record<StoredTokens> record(
        "StoredTokens", field("access_token", &StoredTokens::access_token),
        field("refresh_token", &StoredTokens::refresh_token), field("expires_at", &StoredTokens::expires_at),
        field("tenant_id", &StoredTokens::tenant_id));
    return record;
}

namespace {

core::Error store_error(TokenStoreError code, std::string message) { return core::Error(code, std::move(message)); }

}  // namespace

std::string token_file_name(std::string_view service) {
    auto sanitize = [](std::string_view text) {
        std::string out(text);
        for (char& c : out) {
            if (c == ':' || c == '/' || c == '\\' || c == ' ') c = '_';
        }
        return out;
    };
    return sanitize(service) + "_" + sanitize("oauth-tokens") + ".dat";
}

TokenStore TokenStore::for_folders(const Folders& folders) {
    auto cell = std::make_shared<ProtectorCell>();
    auto product = folders.app_data_dir();
    if (!product) {
        core::Error missing = store_error(TokenStoreError::NoDataDir, "Failed to get local app data directory");
        cell->value = core::fail(product.error());
        return TokenStore(core::Result<std::filesystem::path>(std::unexpected(missing)), std::move(cell));
    }
    cell->product_dir = *product;
    return TokenStore(core::Result<std::filesystem::path>(*product / "tokens"), std::move(cell));
}

TokenStore::TokenStore(std::filesystem::path tokens_dir, config::DataProtector protector)
    : tokens_dir_(std::move(tokens_dir)), protector_(std::make_shared<ProtectorCell>()) {
    protector_->value = std::move(protector);
}

const core::Result<config::DataProtector>& TokenStore::protector() const {
    std::call_once(protector_->opened, [cell = protector_.get()] {
        if (cell->product_dir) cell->value = config::DataProtector::open_in(*cell->product_dir);
    });
    return protector_->value;
}

core::Result<std::filesystem::path> TokenStore::token_file_path(std::string_view service) const {
    if (!tokens_dir_) return core::fail(tokens_dir_.error());
    const std::filesystem::path& dir = *tokens_dir_;
    // Reached from the product folder without a link: a token file is never written through one planted there.
    if (auto made = core::make_own_folder(dir.parent_path(), dir, 0700); !made) {
        return core::fail(store_error(TokenStoreError::CreateDirFailed,
                                      fmt::format("Failed to create token directory: {}", made.error().message())));
    }
    // Only this user may list or open the tokens, whatever the umask or an older version left.
    ::chmod(dir.c_str(), 0700);
    return dir / token_file_name(service);
}

core::Result<void> TokenStore::save_stored_tokens(std::string_view service, const StoredTokens& tokens) const {
    std::string json = core::json::write_record(tokens);
    auto path = TRY(token_file_path(service));
    const auto& protector = this->protector();
    if (!protector) {
        return core::fail(store_error(TokenStoreError::EncryptFailed,
                                      fmt::format("DPAPI encryption failed: {}", protector.error().message())));
    }
    std::vector<std::uint8_t> sealed = protector->protect_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    if (auto written = core::write_file_atomic(
            path, std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size()), 0600);
        !written) {
        return core::fail(store_error(TokenStoreError::WriteFailed,
                                      fmt::format("Failed to write encrypted token file: {}",
                                                  written.error().message())));
    }
    return {};
}

core::Result<StoredTokens> TokenStore::load_stored_tokens(std::string_view service) const {
    auto path = TRY(token_file_path(service));
    auto bytes = core::read_own_file(path, core::kOwnStateFileMaxBytes);
    if (!bytes) {
        return core::fail(store_error(TokenStoreError::ReadFailed,
                                      fmt::format("Failed to read encrypted token file: {}", bytes.error().message())));
    }
    const std::vector<std::uint8_t> sealed(bytes->begin(), bytes->end());
    const auto& protector = this->protector();
    if (!protector) {
        return core::fail(store_error(TokenStoreError::DecryptFailed,
                                      fmt::format("DPAPI decryption failed: {}", protector.error().message())));
    }
    auto clear = protector->unprotect_bytes(sealed);
    if (!clear) {
        return core::fail(store_error(TokenStoreError::DecryptFailed,
                                      fmt::format("DPAPI decryption failed: {}", clear.error().message())));
    }
    std::string_view text(reinterpret_cast<const char*>(clear->data()), clear->size());
    if (!core::is_valid_utf8(text)) {
        std::size_t offset = 0;
        while (offset < text.size()) {
            auto unit = core::decode_utf8(text.substr(offset));
            if (!unit.valid) break;
            offset += unit.length;
        }
        return core::fail(store_error(
            TokenStoreError::InvalidUtf8,
            fmt::format("Invalid UTF-8 in decrypted token: invalid utf-8 sequence from index {}", offset)));
    }
    auto tokens = core::json::parse_record<StoredTokens>(text);
    if (!tokens) {
        return core::fail(store_error(TokenStoreError::DeserializeFailed,
                                      fmt::format("Failed to deserialize tokens from JSON: {}",
                                                  tokens.error().message())));
    }
    return std::move(*tokens);
}

void TokenStore::delete_stored_tokens(std::string_view service) const {
    auto path = token_file_path(service);
    if (!path) return;
    std::error_code ec;
    std::filesystem::remove(*path, ec);
}

}  // namespace lumora::auth
