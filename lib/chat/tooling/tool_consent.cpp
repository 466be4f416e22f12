/*
 * Decides which tool calls need the user's approval. FetchProvenance collects the web addresses
 * and hosts that the user wrote and the addresses that searches returned, and ToolConsent asks
 * before a fetch of anything outside that collection. External tools ask by name, unless they are
 * listed as read-only or their server is allowed. Text is scanned before the mutex is taken, which
 * guards only the two sets. Adding and looking up pass through the same key functions, so a change
 * to one of these changes what matches on both sides.
 */
#include "chat/tooling/tool_consent.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/http/public_address.h"
#include "core/json/reader.h"
#include "core/text/utf8.h"

namespace lumora::chat {

namespace {

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A host and a port as they are compared: "example.org:443".
std::string authority_key(std::string_view host, int port) { return fmt::format("{}:{}", host, port); }

// The form hosts are compared in: lower case, without a final dot or a leading "www.".
std::string host_key(std::string_view host) {
    std::string key = lower(host);
    while (!key.empty() && key.back() == '.') key.pop_back();
    if (key.starts_with("www.")) key.erase(0, 4);
    return key;
}

// An address is compared without surrounding white space and without one final "/".
std::string address_key(std::string_view url) {
    std::size_t begin = 0, end = url.size();
    while (begin < end && (url[begin] == ' ' || url[begin] == '\t' || url[begin] == '\n' || url[begin] == '\r')) ++begin;
    while (end > begin && (url[end - 1] == ' ' || url[end - 1] == '\t' || url[end - 1] == '\n' || url[end - 1] == '\r'))
        --end;
    std::string key(url.substr(begin, end - begin));
    if (key.ends_with('/')) key.pop_back();
    return key;
}

bool is_web_address(std::string_view url) {
    const std::string head = lower(url.substr(0, 8));
    return head.starts_with("http://") || head.starts_with("https://");
}

// A run of host characters that reads as a domain name: labels joined by dots, the last of at least two letters.
bool looks_like_host(std::string_view run) {
    if (run.find('.') == std::string_view::npos) return false;
    const auto last_dot = run.rfind('.');
    const std::string_view top = run.substr(last_dot + 1);
    if (top.size() < 2) return false;
    for (char c : top)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return run.find("..") == std::string_view::npos && run.front() != '.';
}

// Where an address written in text ends: at white space or a quote; trailing punctuation and brackets are the
// sentence's, not the address's.
std::string_view address_at(std::string_view text, std::size_t start) {
    std::size_t end = start;
    while (end < text.size()) {
        const char c = text[end];
        // Any byte past ASCII ends it too (the closing of «», “” in a sentence); the host before it still counts.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '<' || c == '>' ||
            c == '`' || static_cast<unsigned char>(c) >= 0x80)
            break;
        ++end;
    }
    while (end > start && std::string_view(".,;:!?)]}").find(text[end - 1]) != std::string_view::npos) --end;
    return text.substr(start, end - start);
}

std::string shown_address(std::string_view url) {
    std::string shown(core::cut_at_bytes(url, 500));
    for (auto& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    // Control bytes are replaced one for one, so the length differs from that of the url only when
    // the cut took something off.
    if (shown.size() < url.size()) shown += "…";
    return shown;
}

}  // namespace

void FetchProvenance::add_user_text(std::string_view text) {
    std::vector<std::string> addresses;
    std::vector<std::string> hosts;
    // lower changes ASCII letters only and keeps the length, so an offset found in folded is also
    // valid in text. The address itself is taken from text, which keeps the case of its path.
    const std::string folded = lower(text);
    for (std::size_t at = 0; at < folded.size();) {
        const auto http = folded.find("http", at);
        if (http == std::string::npos) break;
        if (is_web_address(std::string_view(folded).substr(http))) {
            const std::string_view url = address_at(text, http);
            addresses.push_back(address_key(url));
            const std::string written(url);
            if (auto host = core::http::url_host(written); !host.empty())
                hosts.push_back(authority_key(host_key(host), core::http::url_port(written)));
            // Continues after the address just read; the minimum of 1 guarantees that the loop
            // advances.
            at = http + std::max<std::size_t>(url.size(), 1);
        } else {
            // Steps over an "http" that begins no address, as in "httpd".
            at = http + 4;
        }
    }
    for (std::size_t i = 0; i < text.size();) {
        if (!is_host_char(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && is_host_char(text[end])) ++end;
        // The loop below drops the full stop that ends a sentence, so "see example.org." still
        // names example.org.
        std::string_view run = text.substr(i, end - i);
        while (!run.empty() && (run.back() == '.' || run.back() == '-')) run.remove_suffix(1);
        // A host named in words is named with the web's usual ports, not any port of it.
        if (looks_like_host(run))
            for (int port : {80, 443}) hosts.push_back(authority_key(host_key(run), port));
        i = end;
    }
    std::lock_guard lock(mutex_);
    for (auto& a : addresses)
        if (!a.empty()) addresses_.insert(std::move(a));
    for (auto& h : hosts)
        if (!h.empty()) hosts_.insert(std::move(h));
}

void FetchProvenance::add_search_result(std::string_view result_text) {
    auto value = core::json::parse_value(result_text);
    if (!value || !value->is_object()) return;
    const auto results = value->find("results");
    if (results == value->end() || !results->is_array()) return;
    std::vector<std::string> found;
    for (const auto& item : *results) {
        if (!item.is_object()) continue;
        const auto url = item.find("url");
        if (url != item.end() && url->is_string() && is_web_address(url->get_ref<const std::string&>()))
            found.push_back(address_key(url->get_ref<const std::string&>()));
    }
    std::lock_guard lock(mutex_);
    for (auto& a : found) addresses_.insert(std::move(a));
}

void FetchProvenance::add_stored_turn(std::string_view metadata_text) {
    auto metadata = core::json::parse_value(metadata_text);
    if (!metadata || !metadata->is_object()) return;
    const auto calls = metadata->find("tool_calls");
    if (calls == metadata->end() || !calls->is_array()) return;
    for (const auto& call : *calls) {
        if (!call.is_object()) continue;
        const auto name = call.find("name");
        const auto result = call.find("result");
        // The stored result is itself JSON text inside a string, so add_search_result parses it
        // again. That method takes the lock, which is why none is held here.
        if (name != call.end() && name->is_string() && *name == kSearchTool && result != call.end() &&
            result->is_string())
            add_search_result(result->get_ref<const std::string&>());
    }
}

bool FetchProvenance::known(std::string_view url) const {
    // The key is built before the scheme is tested, so white space around the address does not
    // matter. An empty or missing address ends here as unknown.
    if (!is_web_address(address_key(url))) return false;
    const std::string key = address_key(url);
    // The host and port as the HTTP client will read them, so that what is checked is what is fetched.
    const std::string host = host_key(core::http::url_host(key));
    const std::string authority = authority_key(host, core::http::url_port(key));
    std::lock_guard lock(mutex_);
    if (addresses_.contains(key)) return true;
    return !host.empty() && hosts_.contains(authority);
}

void SearchResultRecorder::after_tool_call(const orvane::RunId&, const orvane::StepId&, std::string_view name,
                                           const core::Json&, const orvane::ToolOutput& output) {
    if (name != kSearchTool || output.is_error) return;
    for (const auto& part : output.content) {
        if (const auto* text = std::get_if<orvane::TextPart>(&part)) {
            provenance_->add_search_result(text->text);
            // Only the first text part is read, since that is where the tool's JSON stands; later
            // text parts may be notices added by other middlewares.
            return;
        }
    }
}

bool listed_read_only(const tools::ToolDescriptor& descriptor) {
    // Missing annotations, a missing hint or a hint that is not a boolean all count as not
    // read-only, so the tool asks.
    if (!descriptor.annotations || !descriptor.annotations->is_object()) return false;
    const auto hint = descriptor.annotations->find("readOnlyHint");
    return hint != descriptor.annotations->end() && hint->is_boolean() && hint->get<bool>();
}

ToolConsent::ToolConsent(std::shared_ptr<const FetchProvenance> provenance,
                         const std::vector<tools::ToolDescriptor>& external_tools,
                         const std::unordered_map<std::string, std::string>& server_of_tool,
                         const std::vector<std::string>& allowed_servers)
    : provenance_(std::move(provenance)) {
    const std::unordered_set<std::string> allowed(allowed_servers.begin(), allowed_servers.end());
    for (const auto& tool : external_tools) {
        if (listed_read_only(tool)) continue;
        const auto server = server_of_tool.find(tool.name);
        // A tool whose server is not in the map goes on to ask, just like one whose server is not
        // allowed.
        if (server != server_of_tool.end() && allowed.contains(server->second)) continue;
        // insert reports whether the name was new, so a tool listed twice appears once in names_.
        if (asking_external_.insert(tool.name).second) names_.push_back(tool.name);
    }
    // The fetch tool is named in any case, because whether it asks depends on the arguments of
    // each call.
    names_.emplace_back(kFetchTool);
}

bool ToolConsent::asks(std::string_view name, const core::Json& arguments) const {
    if (asking_external_.contains(std::string(name))) return true;
    // Without a provenance object each fetch asks. So does a call without a usable url, because
    // fetch_address then gives an empty string, which known rejects.
    if (name == kFetchTool) return !provenance_ || !provenance_->known(fetch_address(arguments));
    return false;
}

std::string ToolConsent::unattended_refusal(std::string_view name, const core::Json& arguments) const {
    if (name == kFetchTool)
        return fmt::format(
            "No se abre la dirección «{}» en una ejecución programada: no la escribió el usuario ni la dio una "
            "búsqueda, y no hay nadie que apruebe abrirla. No la vuelvas a pedir en este turno: explica al usuario "
            "qué querías leer y que puede pedirlo desde el chat.",
            shown_address(fetch_address(arguments)));
    // fmt::runtime moves the check of the format string to run time, so a field in it other than
    // "tool" would throw instead of failing to compile.
    return fmt::format(fmt::runtime(std::string(kUnattendedToolReason)), fmt::arg("tool", name));
}

std::string fetch_address(const core::Json& arguments) {
    // Anything but an object with a string url gives an empty string. asks and unattended_refusal
    // both read the address here, so the refusal names the address that was checked.
    if (!arguments.is_object()) return {};
    const auto url = arguments.find("url");
    return url != arguments.end() && url->is_string() ? url->get<std::string>() : std::string();
}

}  // namespace lumora::chat
