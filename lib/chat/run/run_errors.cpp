#include "chat/run/run_errors.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include "core/json/reader.h"
#include "core/text/case_mapping.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "llm/llm_error.h"

namespace lumora::chat {

namespace {

constexpr std::string_view context_full_text =
    "El contexto de la conversación se llenó antes de que el modelo respondiera. Aumenta el tamaño del contexto en "
    "Configuración → Chat o inicia una conversación nueva.";
constexpr std::string_view summary_failed_text =
    "No se pudo resumir el historial para liberar espacio. Inicia una conversación nueva.";
// The classes a model service's failure falls in, each said once: the session or key, the permission, what was
// asked for not being there, a request too long for the model, too many requests (with the wait when the service
// gave one), the service down, the service out of reach (and where), and no answer in time.
constexpr std::string_view timeout_text = "El modelo tardó demasiado en responder. Intenta de nuevo.";
constexpr std::string_view session_text =
    "El servicio del modelo rechazó la sesión o la clave de acceso. Vuelve a iniciar sesión o revisa la clave del "
    "proveedor.";
constexpr std::string_view permission_text =
    "El servicio del modelo no permite usar este modelo con tu cuenta o tu clave.";
constexpr std::string_view not_found_text =
    "El servicio del modelo no encontró el modelo o la dirección configurada. Revisa el nombre del modelo y la "
    "dirección del proveedor.";
constexpr std::string_view too_long_text =
    "La conversación es demasiado larga para el modelo. Inicia una conversación nueva o adjunta menos contenido.";
constexpr std::string_view unavailable_text =
    "El servicio del modelo no está disponible en este momento. Inténtalo de nuevo más tarde.";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// `number` somewhere in `text` with no ASCII digit right before or after it.
bool contains_number(std::string_view text, std::string_view number) {
    for (auto pos = text.find(number); pos != std::string_view::npos; pos = text.find(number, pos + 1)) {
        const bool digit_before = pos > 0 && is_ascii_digit(text[pos - 1]);
        const auto end = pos + number.size();
        const bool digit_after = end < text.size() && is_ascii_digit(text[end]);
        if (!digit_before && !digit_after) return true;
    }
    return false;
}

// The status of the first "API error (NNN" in `text`.
std::optional<int> status_in_error_text(std::string_view text) {
    constexpr std::string_view marker = "API error (";
    const auto pos = text.find(marker);
    if (pos == std::string_view::npos) return std::nullopt;
    auto rest = text.substr(pos + marker.size());
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    int status = 0;
    const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), status);
    if (ec != std::errc() || ptr == rest.data() || status > 65535) return std::nullopt;
    return status;
}

bool is_decimal_digit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

constexpr std::size_t kServiceMessageLimit = 300;  // characters

std::optional<std::string> shown_text(std::string_view text) {
    const auto trimmed = core::trim(text);
    if (trimmed.empty()) return std::nullopt;
    const auto kept = core::first_chars(trimmed, kServiceMessageLimit);
    return kept.size() < trimmed.size() ? std::string(kept) + "…" : std::string(kept);
}

// The message a service put in its JSON error body: {"error":{"message":…}}, {"error":"…"}, {"message":…} or
// {"detail":"…"}.
std::optional<std::string> message_of(const core::Json& body) {
    if (!body.is_object()) return std::nullopt;
    if (const auto error = body.find("error"); error != body.end()) {
        if (error->is_string()) return shown_text(error->get_ref<const std::string&>());
        if (error->is_object()) {
            const auto message = error->find("message");
            if (message != error->end() && message->is_string())
                return shown_text(message->get_ref<const std::string&>());
        }
    }
    for (const char* key : {"message", "detail"}) {
        const auto it = body.find(key);
        if (it != body.end() && it->is_string()) return shown_text(it->get_ref<const std::string&>());
    }
    return std::nullopt;
}

// What the service itself said in a failure's text: the message of a JSON error body, the plain body of an
// "API error (…): body" (one short line, not a page), or the sign-in sentence of the model client. The request
// address, the status line and the client's English wording stay in the log.
std::optional<std::string> service_message(std::string_view text) {
    std::size_t tries = 0;
    for (auto brace = text.find('{'); brace != std::string_view::npos && tries < 8;
         brace = text.find('{', brace + 1), ++tries) {
        auto body = core::json::parse_value(text.substr(brace));
        if (body && body->is_object()) return message_of(*body);
    }
    if (text.find(llm::sign_in_required_text) != std::string_view::npos) return std::string(llm::sign_in_required_text);
    constexpr std::string_view api_error = "API error (";
    if (const auto at = text.find(api_error); at != std::string_view::npos) {
        const auto close = text.find("): ", at);
        if (close == std::string_view::npos) return std::nullopt;
        const auto body = core::trim(text.substr(close + 3));
        if (body.empty() || body.front() == '<' || body.find('\n') != std::string_view::npos) return std::nullopt;
        return shown_text(body);
    }
    return std::nullopt;
}

// The wait of a "RATE_LIMITED:{seconds}:{body}" text (the service's Retry-After), when it gave one.
std::optional<std::uint64_t> wait_in(std::string_view text) {
    constexpr std::string_view marker = "RATE_LIMITED:";
    const auto at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    const auto rest = text.substr(at + marker.size());
    std::uint64_t seconds = 0;
    const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), seconds);
    if (ec != std::errc() || ptr == rest.data()) return std::nullopt;
    return seconds;
}

// A request longer than the model takes, as the common services word it in their error bodies.
bool says_too_long(std::string_view lower) {
    for (std::string_view words : {"context_length_exceeded", "maximum context length", "context length",
                                   "context window", "context too long", "prompt is too long", "too many tokens",
                                   "request too large", "input is too long"})
        if (lower.find(words) != std::string_view::npos) return true;
    return false;
}

// No answer at all because the service could not be reached (refused, unknown name, no route).
bool says_unreachable(std::string_view lower) {
    for (std::string_view words : {"couldn't connect", "could not connect", "failed to connect", "connection refused",
                                   "could not resolve", "couldn't resolve", "no route to host", "network is unreachable"})
        if (lower.find(words) != std::string_view::npos) return true;
    return false;
}

// Where the request went, as "http://host:port": the scheme and authority of the first address in the text (the
// HTTP client writes "POST {url} failed: …"; it never holds a query or credentials).
std::string service_origin(std::string_view text) {
    for (std::string_view scheme : {"https://", "http://"}) {
        const auto at = text.find(scheme);
        if (at == std::string_view::npos) continue;
        const auto host_at = at + scheme.size();
        auto end = text.find_first_of("/ ?#\"'", host_at);
        if (end == std::string_view::npos) end = text.size();
        auto origin = text.substr(at, end - at);
        while (!origin.empty() && (origin.back() == ':' || origin.back() == '.' || origin.back() == ','))
            origin.remove_suffix(1);
        if (origin.size() > scheme.size()) return std::string(origin);
    }
    return {};
}

}  // namespace

std::string throttled_message(std::optional<std::uint64_t> wait_seconds) {
    if (!wait_seconds || *wait_seconds == 0)
        return "El servicio del modelo recibió demasiadas solicitudes. Inténtalo de nuevo en unos segundos.";
    return fmt::format("El servicio del modelo recibió demasiadas solicitudes. Inténtalo de nuevo en {} s.",
                       *wait_seconds);
}

std::string unreachable_message(std::string_view where) {
    if (where.empty()) return "No se pudo contactar con el servicio del modelo. Revisa la conexión.";
    return fmt::format(
        "No se pudo contactar con el servicio del modelo en {}. Comprueba que está en marcha y que la dirección es "
        "correcta.",
        where);
}

std::string user_error_message(std::string_view text) {
    if (text.find("Not enough history to compact") != std::string_view::npos) return std::string(context_full_text);
    if (text.find("SummarizationFailed") != std::string_view::npos ||
        text.find("Summarization failed") != std::string_view::npos)
        return std::string(summary_failed_text);
    // A status the client wrote decides; numbers in the body that follows it then mean nothing.
    const auto status = status_in_error_text(text);
    const auto lower = core::to_lower(text);
    if (status == 429 || text.find("RATE_LIMITED:") != std::string_view::npos) return throttled_message(wait_in(text));
    if (status == 401) return std::string(session_text);
    if (status == 403) return std::string(permission_text);
    if (status == 413 || says_too_long(lower)) return std::string(too_long_text);
    if (status == 404) return std::string(not_found_text);
    if (status && *status >= 500 && *status <= 599) return std::string(unavailable_text);
    const bool bare_numbers = !status.has_value();
    if (lower.find("rate limit") != std::string::npos || (bare_numbers && contains_number(text, "429")))
        return throttled_message(std::nullopt);
    if (lower.find("timeout") != std::string::npos || lower.find("timed out") != std::string::npos)
        return std::string(timeout_text);
    if (bare_numbers && says_unreachable(lower)) return unreachable_message(service_origin(text));
    if (text.find("Unauthorized") != std::string_view::npos || (bare_numbers && contains_number(text, "401")))
        return std::string(session_text);
    if (bare_numbers && contains_number(text, "403")) return std::string(permission_text);
    const auto own = service_message(text);
    return own ? fmt::format("Error al procesar la respuesta del modelo: {}", *own)
               : std::string("Error al procesar la respuesta del modelo.");
}

std::vector<CitationMarker> find_citation_markers(std::string_view text) {
    std::vector<CitationMarker> out;
    std::size_t pos = 0;
    while ((pos = text.find('[', pos)) != std::string_view::npos) {
        std::size_t at = pos + 1;
        std::string ascii;
        bool all_ascii = true;
        int digits = 0;
        while (digits < 2 && at < text.size()) {
            const auto ch = core::decode_utf8(text.substr(at));
            if (!ch.valid || !is_decimal_digit(ch.code_point)) break;
            if (ch.code_point < 0x80) ascii.push_back(static_cast<char>(ch.code_point));
            else all_ascii = false;
            at += ch.length;
            ++digits;
        }
        if (digits == 0 || at >= text.size() || text[at] != ']') {
            ++pos;
            continue;
        }
        CitationMarker marker{pos, at + 1 - pos, std::nullopt};
        if (all_ascii) marker.number = static_cast<std::uint32_t>(std::stoul(ascii));
        out.push_back(marker);
        pos = at + 1;
    }
    return out;
}

std::size_t count_citation_markers(std::string_view text) { return find_citation_markers(text).size(); }

void sort_citation_numbers(std::vector<std::uint32_t>& numbers) { std::sort(numbers.begin(), numbers.end()); }

}  // namespace lumora::chat
