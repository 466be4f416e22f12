#include "orvane/secret_redaction.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

namespace orvane {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_value_char(char c) {
    return !std::isspace(static_cast<unsigned char>(c)) && c != '"' && c != '\'' && c != ',' && c != '}' && c != ']';
}

// Header names whose value runs to the end of the line.
constexpr std::string_view kHeaderNames[] = {"authorization:", "proxy-authorization:", "x-api-key:", "api-key:"};

}  // namespace

bool is_secret_key(std::string_view key) {
    const std::string k = lower(key);
    return ends_with(k, "token") || k.find("secret") != std::string::npos || k.find("password") != std::string::npos ||
           k == "authorization" || k == "proxy-authorization" || k.find("api_key") != std::string::npos ||
           k.find("api-key") != std::string::npos || k.find("apikey") != std::string::npos || k == "cookie" ||
           k == "set-cookie";
}

std::string redact_text(std::string_view text) {
    const std::string low = lower(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // "Bearer <token>"
        if (low.compare(i, 7, "bearer ") == 0) {
            out.append(text.substr(i, 7));
            i += 7;
            std::size_t end = i;
            while (end < text.size() && is_value_char(text[end])) ++end;
            if (end > i) out += kRedacted;
            i = end;
            continue;
        }
        // "Authorization: ..." up to the end of the line or of a quoted string.
        bool header = false;
        for (auto name : kHeaderNames) {
            if (low.compare(i, name.size(), name) != 0) continue;
            out.append(text.substr(i, name.size()));
            i += name.size();
            while (i < text.size() && text[i] == ' ') out.push_back(text[i++]);
            std::size_t end = i;
            while (end < text.size() && text[end] != '\n' && text[end] != '\r' && text[end] != '"') ++end;
            if (end > i) out += kRedacted;
            i = end;
            header = true;
            break;
        }
        if (header) continue;
        // "secret_key": "value" inside embedded JSON.
        if (text[i] == '"') {
            std::size_t close = text.find('"', i + 1);
            if (close != std::string_view::npos && is_secret_key(text.substr(i + 1, close - i - 1))) {
                std::size_t j = close + 1;
                while (j < text.size() && text[j] == ' ') ++j;
                if (j < text.size() && text[j] == ':') {
                    ++j;
                    while (j < text.size() && text[j] == ' ') ++j;
                    if (j < text.size() && text[j] == '"') {
                        std::size_t value_end = j + 1;
                        while (value_end < text.size() && text[value_end] != '"') {
                            if (text[value_end] == '\\') ++value_end;
                            ++value_end;
                        }
                        out.append(text.substr(i, j + 1 - i));
                        out += kRedacted;
                        i = std::min(value_end, text.size());
                        continue;
                    }
                }
            }
        }
        out.push_back(text[i++]);
    }
    return out;
}

core::Json redact_json(const core::Json& value) {
    if (value.is_string()) return redact_text(value.get_ref<const std::string&>());
    if (value.is_array()) {
        core::Json out = core::Json::array();
        for (const auto& element : value) out.push_back(redact_json(element));
        return out;
    }
    if (value.is_object()) {
        core::Json out = core::Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = is_secret_key(it.key()) && !it->is_null() ? core::Json(kRedacted) : redact_json(*it);
        return out;
    }
    return value;
}

}  // namespace orvane
