// DataProtector: the per-user protection of secrets kept on disk (API keys and the speech key in config.json, and
// the sign-in tokens of the token store), in place of the desktop platform's user-bound data protection.
//
// Secrets are sealed with XSalsa20-Poly1305 (libsodium secretbox) under a random 32-byte key kept in a key file of
// the product folder (mode 0600, owned by the user, created atomically on first use). Anyone who can read that file
// as the user can unseal the secrets: the protection keeps secrets out of the settings file and its copies, it does
// not defend against code running as the user.
//
// The text form stored inside a JSON string is "enc:v1:" followed by the standard base64 of nonce || sealed box;
// any other text is not a protected value (an older file's clear value).
//
// Thread-safety: a DataProtector is immutable after `open`; copies share the key and may be used from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace lumora::config {

class DataProtector {
public:
    // Name of the key file inside the product folder.
    static constexpr std::string_view key_file_name = "protection.key";
    // Prefix of a protected value's text form.
    static constexpr std::string_view text_prefix = "enc:v1:";

    // Reads the key from `key_file`, creating the file (and its folder) with a new random key when it does not
    // exist. Two processes racing to create it end up with the same key. A key file of the wrong size cannot hold a
    // key: it is moved aside (its secrets were unreadable already) and a new key is made, under a lock on the folder
    // so that two starts repairing it at once also end up with one key, the one at the path. A key file that cannot
    // be opened or read, is not a regular file or belongs to another user is refused (ConfigErrorCode::KeyUnavailable)
    // and left as it is.
    static core::Result<DataProtector> open(const std::filesystem::path& key_file);

    // `open` on the key file of the product folder `product_dir`.
    static core::Result<DataProtector> open_in(const std::filesystem::path& product_dir) {
        return open(product_dir / key_file_name);
    }

    // Seals bytes: nonce || box. A fresh random nonce each time, so equal inputs give different outputs.
    std::vector<std::uint8_t> protect_bytes(std::span<const std::uint8_t> clear) const;
    // Opens what protect_bytes sealed; fails (UnprotectFailed) when the data was changed or sealed under another key.
    core::Result<std::vector<std::uint8_t>> unprotect_bytes(std::span<const std::uint8_t> sealed) const;

    // The text form: "enc:v1:" + base64(nonce || box).
    std::string protect(std::string_view clear) const;
    // Turns a text form back into the clear text; fails (UnprotectFailed) for a damaged or foreign value, or for a
    // text that is not in the protected form at all.
    core::Result<std::string> unprotect(std::string_view text) const;

    // Whether a stored text is in the protected form (rather than an older clear value).
    static bool is_protected(std::string_view text) { return text.starts_with(text_prefix); }

private:
    struct Key;
    explicit DataProtector(std::shared_ptr<const Key> key) : key_(std::move(key)) {}
    std::shared_ptr<const Key> key_;
};

}  // namespace lumora::config
