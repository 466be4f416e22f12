#include "config/provider_config.h"

#include <array>

#include <fmt/format.h>

namespace lumora::config {

using core::json::field;

std::string_view ProviderConfig::type_tag() const {
    static constexpr std::string_view tags[] = {"azure_open_a_i", "open_a_i", "anthropic", "ollama",
                                                "lm_studio",      "vllm",     "custom"};
    return tags[value.index()];
}

const std::string* ProviderConfig::api_key() const {
    return std::visit(
        [](const auto& provider) -> const std::string* {
            using P = std::decay_t<decltype(provider)>;
            if constexpr (requires { { provider.api_key } -> std::convertible_to<const std::string&>; }) {
                return &provider.api_key;
            } else if constexpr (requires { provider.api_key.has_value(); }) {
                return provider.api_key ? &*provider.api_key : nullptr;
            } else {
                static_assert(std::is_same_v<P, Ollama> || std::is_same_v<P, LMStudio>);
                return nullptr;
            }
        },
        value);
}

std::string* ProviderConfig::api_key() { return const_cast<std::string*>(std::as_const(*this).api_key()); }

const std::string& ProviderConfig::base_url() const {
    return std::visit([](const auto& provider) -> const std::string& { return provider.base_url; }, value);
}

std::string& ProviderConfig::base_url() { return const_cast<std::string&>(std::as_const(*this).base_url()); }

bool same_destination(const ProviderConfig& from, const ProviderConfig& to) {
    return from.value.index() == to.value.index() && from.base_url() == to.base_url();
}

const core::json::Record<ProviderConfig::AzureOpenAI>& json_record(core::json::Tag<ProviderConfig::AzureOpenAI>) {
    using P = ProviderConfig::AzureOpenAI;
    static const core::json::Record<P> record("variant ProviderConfig::AzureOpenAI",
                                              field("base_url", &P::base_url),
                                              field("api_key", &P::api_key),
                                              field("deployment_name", &P::deployment_name),
                                              field("api_version", &P::api_version).or_default());
    return record;
}

const core::json::Record<ProviderConfig::OpenAI>& json_record(core::json::Tag<ProviderConfig::OpenAI>) {
    using P = ProviderConfig::OpenAI;
    static const core::json::Record<P> record("variant ProviderConfig::OpenAI",
                                              field("base_url", &P::base_url).or_default(),
                                              field("api_key", &P::api_key));
    return record;
}

const core::json::Record<ProviderConfig::Anthropic>& json_record(core::json::Tag<ProviderConfig::Anthropic>) {
    using P = ProviderConfig::Anthropic;
    static const core::json::Record<P> record("variant ProviderConfig::Anthropic",
                                              field("base_url", &P::base_url).or_default(),
                                              field("api_key", &P::api_key),
                                              field("anthropic_version", &P::anthropic_version).or_default());
    return record;
}

const core::json::Record<ProviderConfig::Ollama>& json_record(core::json::Tag<ProviderConfig::Ollama>) {
    using P = ProviderConfig::Ollama;
    static const core::json::Record<P> record("variant ProviderConfig::Ollama",
                                              field("base_url", &P::base_url).or_default());
    return record;
}

const core::json::Record<ProviderConfig::LMStudio>& json_record(core::json::Tag<ProviderConfig::LMStudio>) {
    using P = ProviderConfig::LMStudio;
    static const core::json::Record<P> record("variant ProviderConfig::LMStudio",
                                              field("base_url", &P::base_url).or_default());
    return record;
}

const core::json::Record<ProviderConfig::VLLM>& json_record(core::json::Tag<ProviderConfig::VLLM>) {
    using P = ProviderConfig::VLLM;
    static const core::json::Record<P> record("variant ProviderConfig::VLLM",
                                              field("base_url", &P::base_url).or_default(),
                                              field("api_key", &P::api_key));
    return record;
}

const core::json::Record<ProviderConfig::Custom>& json_record(core::json::Tag<ProviderConfig::Custom>) {
    using P = ProviderConfig::Custom;
    static const core::json::Record<P> record("variant ProviderConfig::Custom",
                                              field("base_url", &P::base_url),
                                              field("api_key", &P::api_key),
                                              field("auth_header", &P::auth_header),
                                              field("auth_prefix", &P::auth_prefix));
    return record;
}

const core::json::Union<ProviderConfig>& json_union(core::json::Tag<ProviderConfig>) {
    using P = ProviderConfig;
    static const core::json::Union<P> u = core::json::Union<P>("ProviderConfig", "type", &P::value)
                                              .alternative<P::AzureOpenAI>("azure_open_a_i")
                                              .alternative<P::OpenAI>("open_a_i")
                                              .alternative<P::Anthropic>("anthropic")
                                              .alternative<P::Ollama>("ollama")
                                              .alternative<P::LMStudio>("lm_studio", {"l_m_studio"})
                                              .alternative<P::VLLM>("vllm")
                                              .alternative<P::Custom>("custom");
    return u;
}

}  // namespace lumora::config

namespace {

using lumora::config::ProviderConfig;

struct AcceptedTag {
    std::string_view tag;
    std::size_t index;   // alternative of ProviderConfig::Variant
};

// In the order an unknown-tag message lists them.
constexpr std::array<AcceptedTag, 8> accepted_tags = {{{"azure_open_a_i", 0},
                                                       {"open_a_i", 1},
                                                       {"anthropic", 2},
                                                       {"ollama", 3},
                                                       {"l_m_studio", 4},
                                                       {"lm_studio", 4},
                                                       {"vllm", 5},
                                                       {"custom", 6}}};

template <class A>
void* emplace_alternative(ProviderConfig& config, const core::json::RecordDef*& record) {
    record = &json_record(core::json::Tag<A>{});
    return &config.value.emplace<A>();
}

void* emplace(ProviderConfig& config, std::size_t index, const core::json::RecordDef*& record) {
    switch (index) {
        case 0: return emplace_alternative<ProviderConfig::AzureOpenAI>(config, record);
        case 1: return emplace_alternative<ProviderConfig::OpenAI>(config, record);
        case 2: return emplace_alternative<ProviderConfig::Anthropic>(config, record);
        case 3: return emplace_alternative<ProviderConfig::Ollama>(config, record);
        case 4: return emplace_alternative<ProviderConfig::LMStudio>(config, record);
        case 5: return emplace_alternative<ProviderConfig::VLLM>(config, record);
        default: return emplace_alternative<ProviderConfig::Custom>(config, record);
    }
}

bool read_tag(core::json::Reader& reader, std::size_t& index) {
    int c = reader.skip_white_space();
    if (c == -1) return reader.syntax_error_at_peek("EOF while parsing a value", core::json::JsonError::Eof);
    if (c != '"') return reader.fail_invalid_type("variant identifier");
    std::string_view text;
    if (!reader.parse_key_string(text)) return false;
    for (const auto& accepted : accepted_tags) {
        if (accepted.tag == text) {
            index = accepted.index;
            return true;
        }
    }
    std::string names;
    for (const auto& accepted : accepted_tags) names += fmt::format("{}`{}`", names.empty() ? "" : ", ", accepted.tag);
    return reader.fail_here(fmt::format("unknown variant `{}`, expected one of {}", text, names));
}

}  // namespace

bool core::json::Codec<ProviderConfig>::read(Reader& reader, ProviderConfig& out) {
    constexpr std::string_view tag_key = "type";
    int c = reader.skip_white_space();
    const core::json::RecordDef* record = nullptr;
    if (c == '{') {
        // The tag may stand anywhere: find it first, then read the provider's own keys from the same object.
        const std::size_t start = reader.offset();
        const int depth = reader.remaining_depth();
        if (!reader.begin_object({})) return false;
        std::size_t index = 0;
        bool tag_seen = false;
        std::string_view key;
        while (reader.next_key(key)) {
            if (key == tag_key) {
                if (tag_seen) return reader.end_object(reader.fail(fmt::format("duplicate field `{}`", tag_key)));
                tag_seen = true;
                if (!reader.read_colon() || !read_tag(reader, index)) return reader.end_object(false);
            } else if (!reader.read_colon() || !reader.skip_value()) {
                return reader.end_object(false);
            }
        }
        if (reader.failed()) return reader.end_object(false);
        if (!tag_seen) return reader.end_object(reader.fail(fmt::format("missing field `{}`", tag_key)));
        if (!reader.end_object(true)) return false;

        Reader part(reader.text().substr(start, reader.offset() - start), Source::Buffered, reader.context());
        part.set_remaining_depth(depth);
        void* alternative = emplace(out, index, record);
        if (!record->read(part, alternative)) return reader.fail(part.error_message(), part.error_code());
        return true;
    }
    if (c == '[') {
        if (!reader.begin_array({})) return false;
        if (!reader.next_element()) {
            if (!reader.failed()) reader.fail(fmt::format("missing field `{}`", tag_key));
            return reader.end_array(false);
        }
        std::size_t index = 0;
        if (!read_tag(reader, index)) return reader.end_array(false);
        void* alternative = emplace(out, index, record);
        return reader.end_array(record->read_positional(reader, alternative));
    }
    if (c == -1) return reader.syntax_error_at_peek("EOF while parsing a value", JsonError::Eof);
    return reader.fail_invalid_type("internally tagged enum ProviderConfig");
}

void core::json::Codec<ProviderConfig>::write(Writer& writer, const ProviderConfig& value) {
    json_union(Tag<ProviderConfig>{}).write(writer, &value);
}

void core::json::Codec<ProviderConfig>::schema(SchemaBuilder& builder, Json& out) {
    json_union(Tag<ProviderConfig>{}).schema(builder, out);
}
