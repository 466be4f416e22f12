// A minisign key made for one test with libsodium, and signatures in minisign's file format, so the tests sign
// their packages exactly as the release tooling does without any key leaving the test.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

namespace updates_testing {

inline std::string base64(const unsigned char* data, std::size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

inline std::string base64(std::string_view text) {
    return base64(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

class TestSigner {
public:
    explicit TestSigner(unsigned char key_id_seed = 1) {
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(public_key_.data(), secret_key_.data());
        for (std::size_t i = 0; i < key_id_.size(); ++i) key_id_[i] = static_cast<unsigned char>(key_id_seed + i);
    }

    // The ".pub" file's text.
    std::string public_key_file() const {
        std::string raw = "Ed";
        raw.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
        raw.append(reinterpret_cast<const char*>(public_key_.data()), public_key_.size());
        return "untrusted comment: minisign public key\n" + base64(raw) + "\n";
    }

    // The ".minisig" file's text for `content`; `prehashed` signs its BLAKE2b-512 hash ("ED") as minisign does
    // by default, otherwise the content itself ("Ed").
    std::string sign(std::string_view content, bool prehashed = true,
                     std::string_view trusted_comment = "timestamp:1700000000\tfile:lumora") const {
        std::array<unsigned char, crypto_sign_BYTES> signature{};
        if (prehashed) {
            std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
            crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(content.data()),
                               content.size(), nullptr, 0);
            crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), secret_key_.data());
        } else {
            crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(content.data()),
                                 content.size(), secret_key_.data());
        }
        std::string sig_line = prehashed ? "ED" : "Ed";
        sig_line.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
        sig_line.append(reinterpret_cast<const char*>(signature.data()), signature.size());
        std::string global_input(reinterpret_cast<const char*>(signature.data()), signature.size());
        global_input += trusted_comment;
        std::array<unsigned char, crypto_sign_BYTES> global{};
        crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                             global_input.size(), secret_key_.data());
        return "untrusted comment: signature from minisign secret key\n" + base64(sig_line) + "\ntrusted comment: " +
               std::string(trusted_comment) + "\n" + base64(global.data(), global.size()) + "\n";
    }

private:
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key_{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
    std::array<unsigned char, 8> key_id_{};
};

}  // namespace updates_testing
