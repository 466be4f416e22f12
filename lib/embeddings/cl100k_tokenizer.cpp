#include "embeddings/chunk_tokenizer.h"

#include <vector>

#include "core/text/utf8.h"
#include "extract/token_counter.h"

namespace lumora::embeddings {

// Chunk sizes are counted with the same cl100k_base encoder that text extraction uses for its budgets.
struct Cl100kTokenizer::Impl {
    std::shared_ptr<const extract::BpeEncoder> encoder;
};

Cl100kTokenizer::Cl100kTokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Cl100kTokenizer::~Cl100kTokenizer() = default;

core::Result<std::shared_ptr<const Cl100kTokenizer>> Cl100kTokenizer::installed() {
    auto encoder = extract::shared_encoder();
    if (!encoder) return std::unexpected(encoder.error());
    auto impl = std::make_unique<Impl>();
    impl->encoder = std::move(*encoder);
    return std::shared_ptr<const Cl100kTokenizer>(new Cl100kTokenizer(std::move(impl)));
}

std::vector<TokenId> Cl100kTokenizer::encode_ordinary(std::string_view text) const {
    return impl_->encoder->encode_ordinary(text);
}

std::vector<TokenId> Cl100kTokenizer::encode_with_special(std::string_view text) const {
    return impl_->encoder->encode(text);
}

std::optional<std::string> Cl100kTokenizer::decode(std::span<const TokenId> tokens) const {
    auto bytes = impl_->encoder->decode(std::vector<std::uint32_t>(tokens.begin(), tokens.end()));
    if (!core::is_valid_utf8(bytes)) return std::nullopt;
    return bytes;
}

}  // namespace lumora::embeddings
