/*
 * Turns a text into MP3 bytes by splitting it, speaking each piece with its own POST and joining
 * the answers. `synthesize` checks the region once and walks the pieces of `split_text` in order;
 * `synthesize_chunk` wraps each one with `ssml_document` and sends it. Splitting comes before
 * escaping, so a cut cannot land inside an entity and the size limit counts plain text. The
 * splitting helpers work on views and offsets into the caller's text, which are copied when a
 * piece is stored.
 */
#include "speech/text_to_speech.h"

#include <fmt/format.h>

#include <array>
#include <charconv>

#include "core/http/client.h"
#include "core/text/white_space.h"
#include "speech/speech_service.h"

namespace lumora::speech {

namespace {

// The bytes of `text` from its first non-white-space character on (empty when it is all white space).
std::string_view tts_trim_start(std::string_view text) {
    // The offset below relies on the trimmed view pointing into the same bytes: for "  ab " it
    // starts 2 bytes in, and the answer "ab " keeps its trailing space.
    const std::string_view trimmed = core::trim(text);
    // Leaves early because an empty view need not point into `text`, and the pointer subtraction
    // would then mean nothing.
    if (trimmed.empty()) return {};
    return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// `length` moved back so that it does not end inside a UTF-8 sequence of `text`.
std::size_t tts_boundary(std::string_view text, std::size_t length) {
    // Also keeps `text[at]` in range below, where the byte just after the cut is read.
    if (length >= text.size()) return text.size();
    // Bytes of the form 10xxxxxx continue a character. With a three-byte character at 3999 to 4001
    // and a length of 4000, byte 4000 is such a byte, so the cut moves back to 3999 and the whole
    // character goes to the next piece.
    std::size_t at = length;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    // Reaching 0 means no character start was found to cut at; the full length is used then, as an
    // empty window would keep `split_text` from advancing.
    return at == 0 ? length : at;
}

// Where the next piece ends inside `window`: just after the first kind of separator found (searching each kind
// from the end), or the whole window.
std::size_t tts_cut(std::string_view window) {
    static constexpr std::array<std::string_view, 4> separators = {". ", "? ", "! ", "\n"};
    // The kind of separator outranks its position: in "Hi. Is it? Yes" the ". " at 2 wins over the
    // later "? ", giving a cut of 3. The added 1 keeps the mark in the piece and makes every cut
    // at least one byte long.
    for (std::string_view separator : separators) {
        if (auto at = window.rfind(separator); at != std::string_view::npos) return at + 1;
    }
    return window.size();
}

}  // namespace

std::vector<std::string> split_text(std::string_view text) {
    // An empty text leaves here as one empty piece, so `synthesize` still sends a request for it.
    if (text.size() <= tts_chunk_bytes) return {std::string(text)};
    std::vector<std::string> chunks;
    std::string_view rest = text;
    while (!rest.empty()) {
        if (rest.size() <= tts_chunk_bytes) {
            // The last piece had only its start trimmed; white space at its end stays.
            chunks.emplace_back(rest);
            break;
        }
        const std::string_view window = rest.substr(0, tts_boundary(rest, tts_chunk_bytes));
        const std::size_t cut = tts_cut(window);
        chunks.emplace_back(core::trim(rest.substr(0, cut)));
        // Trimming the start also ends the loop when nothing but white space is left.
        rest = tts_trim_start(rest.substr(cut));
    }
    return chunks;
}

std::string escape_xml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input that never rereads the output: "&lt;" becomes "&amp;lt;", and the
    // ampersands written here are not escaped again. Bytes of multi-byte characters match no case
    // and are copied.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string prosody_rate(float tts_speed) {
    const float percent = config::speaking_rate_percent(tts_speed);
    // Fixed notation with no decimals rounds the exact value half to even, and keeps the sign of a negative value
    // that rounds to zero; the C locale is not involved.
    std::array<char, 64> buffer{};
    // The buffer holds every finite float in this form, at most 39 digits and a sign.
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), percent, std::chars_format::fixed, 0);
    std::string digits = ec == std::errc() ? std::string(buffer.data(), end) : std::string("0");
    // `to_chars` writes a minus but never a plus, so 25 needs the sign added to become "+25%".
    if (digits.empty() || digits.front() != '-') digits.insert(digits.begin(), '+');
    return digits + "%";
}

// The attributes stand in single quotes, which `escape_xml` replaces, so a language or voice name
// cannot close its attribute. The document's language is `stt_language`, the setting the
// recognition request uses too.
std::string ssml_document(const config::VoiceConfig& voice, std::string_view chunk) {
    return fmt::format(
        "<speak version='1.0' xmlns='{}' xml:lang='{}'>\n"
        "  <voice name='{}'>\n"
        "    <prosody rate='{}'>{}</prosody>\n"
        "  </voice>\n"
        "</speak>",
        ssml_namespace, escape_xml(voice.stt_language), escape_xml(voice.tts_voice), prosody_rate(voice.tts_speed),
        escape_xml(chunk));
}

// `base_url` must come from `regional_base_url`, because the subscription key is sent to whatever
// host it names.
core::Result<std::string> synthesize_chunk(const core::http::Client& client, const config::VoiceConfig& voice,
                                           const std::string& base_url, std::string_view chunk,
                                           const core::CancellationToken& token) {
    core::http::Request request;
    request.method = "POST";
    request.url = base_url + "/cognitiveservices/v1";
    request.headers.add("Ocp-Apim-Subscription-Key", voice.speech_key);
    request.headers.add("Content-Type", "application/ssml+xml");
    request.headers.add("X-Microsoft-OutputFormat", std::string(tts_output_format));
    request.headers.add("User-Agent", std::string(speech_user_agent));
    request.body = ssml_document(voice, chunk);

    auto response = client.send(request, token);
    if (!response) return core::fail(core::Error(SpeechError::Transport, response.error().message));
    if (!response->is_success()) {
        return core::fail(SpeechError::ServiceStatus,
                          fmt::format("Azure TTS error {}: {}", status_text(response->status), response->body));
    }
    return std::move(response->body);
}

core::Result<std::string> synthesize(const core::http::Client& client, const config::VoiceConfig& voice,
                                     std::string_view tts_url_template, std::string_view text,
                                     const core::CancellationToken& token) {
    const std::string base = TRY(regional_base_url(tts_url_template, voice.speech_region));
    std::string audio;
    // 9000 ASCII bytes without a separator make pieces of 4000, 4000 and 1000, hence three
    // requests.
    for (const std::string& chunk : split_text(text)) audio += TRY(synthesize_chunk(client, voice, base, chunk, token));
    return audio;
}

}  // namespace lumora::speech
