#include "embeddings/chunk_tokenizer.h"

#include <unistd.h>

#include <mutex>
#include <vector>

#include "core/text/utf8.h"
#include "extract/extract_error.h"
#include "extract/token_counter.h"
#include "log/logger.h"

namespace lumora::embeddings {

// Chunk sizes are counted with the same cl100k_base encoder that text extraction uses for its budgets. Its rank
// table takes several megabytes once read, so it is read on the first use, not when the chunker is built at start.
struct Cl100kTokenizer::Impl {
    std::once_flag once;
    std::shared_ptr<const extract::BpeEncoder> encoder;

    // Absent only when an installed table cannot be read (a damaged installation): logged once.
    const extract::BpeEncoder* get() {
        std::call_once(once, [this] {
            auto loaded = extract::shared_encoder();
            if (loaded) {
                encoder = std::move(*loaded);
            } else {
                log::error("embedding_processor", "Chunk tokenizer unavailable: " + loaded.error().chain());
            }
        });
        return encoder.get();
    }
};

Cl100kTokenizer::Cl100kTokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Cl100kTokenizer::~Cl100kTokenizer() = default;

core::Result<std::shared_ptr<const Cl100kTokenizer>> Cl100kTokenizer::installed() {
    // Only the table's presence is checked here; it is read on first use.
    const auto table = extract::installed_rank_table("cl100k_base");
    if (::access(table.c_str(), R_OK) != 0)
        return core::fail(extract::make_error(extract::ExtractError::Tokenizer, "Failed to load cl100k_base tokenizer"));
    return std::shared_ptr<const Cl100kTokenizer>(new Cl100kTokenizer(std::make_unique<Impl>()));
}

std::vector<TokenId> Cl100kTokenizer::encode_ordinary(std::string_view text) const {
    const auto* encoder = impl_->get();
    return encoder != nullptr ? encoder->encode_ordinary(text) : std::vector<TokenId>{};
}

std::vector<TokenId> Cl100kTokenizer::encode_with_special(std::string_view text) const {
    const auto* encoder = impl_->get();
    return encoder != nullptr ? encoder->encode(text) : std::vector<TokenId>{};
}

std::optional<std::string> Cl100kTokenizer::decode(std::span<const TokenId> tokens) const {
    const auto* encoder = impl_->get();
    if (encoder == nullptr) return std::nullopt;
    auto bytes = encoder->decode(std::vector<std::uint32_t>(tokens.begin(), tokens.end()));
    if (!core::is_valid_utf8(bytes)) return std::nullopt;
    return bytes;
}

}  // namespace lumora::embeddings
