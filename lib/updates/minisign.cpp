#include "updates/minisign.h"

#include <sodium.h>

#include <fstream>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace lumora::updates {

namespace {

// Legacy signatures keep the whole file in memory; beyond this size only pre-hashed ones are accepted.
constexpr std::uintmax_t kLegacyMaxBytes = std::uintmax_t{512} << 20;

void init_sodium() {
    static const int ready = sodium_init();
    (void)ready;
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
    std::vector<std::uint8_t> out(text.size());
    std::size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        auto line = trim(text.substr(0, nl));
        if (!line.empty()) lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The text itself when it looks like a minisign file, else its base64 decoding when that does.
std::optional<std::string> unwrap(std::string_view text, bool (*looks_right)(std::string_view)) {
    text = trim(text);
    if (looks_right(text)) return std::string(text);
    auto decoded = from_base64(text);
    if (!decoded) return std::nullopt;
    std::string inner(decoded->begin(), decoded->end());
    if (looks_right(inner)) return inner;
    return std::nullopt;
}

bool looks_like_key(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.empty()) return false;
    auto key_line = lines.back();
    auto raw = from_base64(key_line);
    return raw && raw->size() == 42;
}

bool looks_like_signature(std::string_view text) {
    return lines_of(text).size() >= 4 && text.substr(0, kUntrusted.size()) == kUntrusted;
}

core::Error sig_error(MinisignError code, std::string text) { return core::Error(code, std::move(text)); }

}  // namespace

core::Result<MinisignPublicKey> parse_public_key(std::string_view text) {
    init_sodium();
    auto unwrapped = unwrap(text, looks_like_key);
    if (!unwrapped) return core::fail(sig_error(MinisignError::BadPublicKey, "The public key is not a minisign key"));
    auto raw = from_base64(lines_of(*unwrapped).back());
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return core::fail(sig_error(MinisignError::BadPublicKey, "The public key is not a minisign Ed25519 key"));
    MinisignPublicKey key;
    std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
    std::copy(raw->begin() + 10, raw->end(), key.key.begin());
    return key;
}

core::Result<void> verify_file(const std::filesystem::path& path, std::string_view signature,
                               const MinisignPublicKey& key) {
    init_sodium();
    auto unwrapped = unwrap(signature, looks_like_signature);
    if (!unwrapped) return core::fail(sig_error(MinisignError::BadSignature, "The signature is not a minisign signature"));
    const auto lines = lines_of(*unwrapped);
    auto sig = from_base64(lines[1]);
    if (!sig || sig->size() != 74 || lines[2].substr(0, kTrusted.size()) != kTrusted)
        return core::fail(sig_error(MinisignError::BadSignature, "The signature is not a minisign signature"));
    auto global = from_base64(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES)
        return core::fail(sig_error(MinisignError::BadSignature, "The signature is not a minisign signature"));
    const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    if (!prehashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd'))
        return core::fail(sig_error(MinisignError::BadSignature, "The signature uses an unknown algorithm"));
    if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2))
        return core::fail(sig_error(MinisignError::WrongKey,
                                    "The signature was created with a different key than the one provided"));
    const std::uint8_t* signature_bytes = sig->data() + 10;

    std::ifstream in(path, std::ios::binary);
    if (!in) return core::fail(sig_error(MinisignError::Unreadable, fmt::format("Cannot read {}", path.string())));
    int verified = -1;
    if (prehashed) {
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        std::vector<char> buffer(1 << 16);
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const auto got = in.gcount();
            if (got > 0)
                crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                          static_cast<unsigned long long>(got));
        }
        if (in.bad()) return core::fail(sig_error(MinisignError::Unreadable, fmt::format("Cannot read {}", path.string())));
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash_final(&state, digest.data(), digest.size());
        verified = crypto_sign_verify_detached(signature_bytes, digest.data(), digest.size(), key.key.data());
    } else {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        if (ec || size > kLegacyMaxBytes)
            return core::fail(sig_error(MinisignError::Unreadable, fmt::format("Cannot read {}", path.string())));
        std::string content(static_cast<std::size_t>(size), '\0');
        in.read(content.data(), static_cast<std::streamsize>(content.size()));
        if (static_cast<std::uintmax_t>(in.gcount()) != size)
            return core::fail(sig_error(MinisignError::Unreadable, fmt::format("Cannot read {}", path.string())));
        verified = crypto_sign_verify_detached(signature_bytes, reinterpret_cast<const unsigned char*>(content.data()),
                                               content.size(), key.key.data());
    }
    if (verified != 0)
        return core::fail(sig_error(MinisignError::Mismatch, "The signature verification failed"));

    // The trusted comment is bound to the signature by the global signature.
    std::string signed_comment(reinterpret_cast<const char*>(signature_bytes), crypto_sign_BYTES);
    signed_comment += lines[2].substr(kTrusted.size());
    if (crypto_sign_verify_detached(global->data(), reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                    signed_comment.size(), key.key.data()) != 0)
        return core::fail(sig_error(MinisignError::Mismatch, "The signature verification failed"));
    return {};
}

}  // namespace lumora::updates
