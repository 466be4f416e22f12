// Minisign signatures (Ed25519) over update packages: the public key in minisign's text form and the signature file
// that accompanies each package. Both the legacy form ("Ed", the file signed as it is) and the pre-hashed form
// ("ED", the file's BLAKE2b-512 hash signed) are accepted; the trusted comment's global signature is checked too.
//
// Thread-safety: pure functions; libsodium is initialised on first use.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace lumora::updates {

enum class MinisignError {
    BadPublicKey,  // the configured key is not a minisign public key
    BadSignature,  // the signature text is not a minisign signature
    WrongKey,      // signed with another key than the configured one
    Mismatch,      // the signature does not verify
    Unreadable,    // the signed file cannot be read
};

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Reads a public key: the whole ".pub" file (comment line and key line) or the key line alone, or either of those
// base64-encoded once more (as update manifests and build settings carry them).
core::Result<MinisignPublicKey> parse_public_key(std::string_view text);

// Verifies the file at `path` against `signature` (the ".minisig" file's text, or that text base64-encoded).
// Errors: "The signature was created with a different key than the one provided" (WrongKey), "The signature
// verification failed" (Mismatch), or a reading error.
core::Result<void> verify_file(const std::filesystem::path& path, std::string_view signature,
                               const MinisignPublicKey& key);

}  // namespace lumora::updates
