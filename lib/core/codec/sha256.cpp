/*
 * Computes SHA-256 through OpenSSL's EVP interface, either in one call or through an object that
 * keeps a digest context between calls. Text overloads view their characters as bytes and join the
 * byte path, and the hex forms encode the finished digest. A failing OpenSSL call aborts the
 * process, so callers get no error to check.
 */
#include "core/codec/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "core/codec/hex.h"

namespace core {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The digest calls fail only when OpenSSL cannot allocate or its default provider is missing; there is no
// sound digest to return then, and a wrong one would pass as a match.
[[noreturn]] void digest_failed() { std::abort(); }

}  // namespace

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;

    State() : context(EVP_MD_CTX_new()) {
        if (context == nullptr) digest_failed();
        reset();
    }
    ~State() { EVP_MD_CTX_free(context); }
    // Runs at construction and again after each finish, because a finalised context accepts no
    // more data until it is initialised again.
    void reset() {
        if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) digest_failed();
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
// Defaulted here rather than in the header because unique_ptr can delete State only where the type
// is complete.
Sha256::~Sha256() = default;
// The moved-from value holds no State, so assign to it before calling update or finish on it
// again.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    // An empty span may carry a null pointer and adds nothing to the digest, so OpenSSL is not
    // called for it.
    if (!bytes.empty() && EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) digest_failed();
}

void Sha256::update(std::string_view bytes) { update(as_bytes(bytes)); }

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1 || length != digest.size()) digest_failed();
    state_->reset();
    return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size())
        digest_failed();
    return digest;
}

Sha256Digest sha256(std::string_view bytes) { return sha256(as_bytes(bytes)); }

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return hex_encode(sha256(bytes)); }

std::string sha256_hex(std::string_view bytes) { return hex_encode(sha256(bytes)); }

}  // namespace core
