#include "core/http/transfer.h"

#include <fmt/format.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "core/http/url_policy.h"

namespace core::http::detail {

namespace {

using Clock = std::chrono::steady_clock;

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_token_char); }

// HTTP header white space (spaces and tabs, plus the line end) — not the Unicode trim of core/text.
std::string_view trim_header_space(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// One part of a parsed URL, or "" when it has none.
std::string url_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
    std::string out(value);
    curl_free(value);
    return out;
}

long milliseconds_for_curl(std::chrono::milliseconds ms) {
    return static_cast<long>(std::clamp<std::int64_t>(ms.count(), 1, 0x7fffffff));
}

HttpErrorKind kind_of(CURLcode code, bool answer_started) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return HttpErrorKind::Timeout;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_USE_SSL_FAILED:
            return HttpErrorKind::Connect;
        case CURLE_URL_MALFORMAT:
            return HttpErrorKind::InvalidUrl;
        default:
            return answer_started ? HttpErrorKind::Body : HttpErrorKind::Send;
    }
}

// A tunnel proxy is an http(s) URL with a host, and obeys the loopback-only mode of tests like any target.
HttpResult<void> check_proxy(const std::string& proxy) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (parsed == nullptr) return std::unexpected(HttpError::of(HttpErrorKind::Send, "out of memory"));
    std::string scheme;
    std::string host;
    if (curl_url_set(parsed.get(), CURLUPART_URL, proxy.c_str(), 0) == CURLUE_OK) {
        scheme = url_part(parsed.get(), CURLUPART_SCHEME);
        host = url_part(parsed.get(), CURLUPART_HOST);
    }
    if (host.empty() || (scheme != "http" && scheme != "https"))
        return std::unexpected(HttpError::of(HttpErrorKind::InvalidUrl, "invalid proxy URL"));
    if (loopback_only_for_tests() && !is_loopback_host(host)) {
        return std::unexpected(HttpError::of(
            HttpErrorKind::InsecureUrl, fmt::format("refused proxy {}: only loopback hosts may be reached in tests", host)));
    }
    return {};
}

// The form of a numeric address that curl takes as a host: IPv6 in brackets; nullopt when `address` is not one.
std::optional<std::string> numeric_host(std::string_view address) {
    std::string text(address);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return text;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return "[" + text + "]";
    return std::nullopt;
}

std::string_view strip_brackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

}  // namespace

HttpResult<std::unique_ptr<Transfer>> Transfer::start(const ClientOptions& options, const Request& request) {
    init_curl_once();
    std::unique_ptr<Transfer> t(new Transfer());
    t->method_ = request.method;

    // The URL is parsed once and that parse is handed to curl, so the host checked is the host connected to.
    t->url_ = curl_url();
    if (t->url_ == nullptr) return std::unexpected(HttpError::of(HttpErrorKind::Send, "out of memory"));
    if (CURLUcode uc = curl_url_set(t->url_, CURLUPART_URL, request.url.c_str(), 0); uc != CURLUE_OK) {
        // The text is not echoed: a malformed URL may still carry a key in its query.
        return std::unexpected(
            HttpError::of(HttpErrorKind::InvalidUrl, fmt::format("invalid URL: {}", curl_url_strerror(uc))));
    }
    std::string scheme = url_part(t->url_, CURLUPART_SCHEME);
    std::string host = url_part(t->url_, CURLUPART_HOST);
    std::string port = url_part(t->url_, CURLUPART_PORT);
    t->shown_url_ = scheme + "://" + host + (port.empty() ? "" : ":" + port) + url_part(t->url_, CURLUPART_PATH);
    if (host.empty()) {
        return std::unexpected(
            HttpError::of(HttpErrorKind::InvalidUrl, fmt::format("invalid URL {}: no host", t->shown_url_)));
    }
    // With addresses to connect to, those addresses are what the host rules judge: they are where the bytes go.
    std::vector<std::string> pinned;
    if (!request.connect_addresses.empty() && !numeric_host(strip_brackets(host))) {
        for (const auto& address : request.connect_addresses) {
            auto numeric = numeric_host(strip_brackets(address));
            if (!numeric) {
                return std::unexpected(HttpError::of(
                    HttpErrorKind::InvalidUrl, fmt::format("invalid address to connect to for {}", t->shown_url_)));
            }
            pinned.push_back(std::move(*numeric));
        }
        if (!options.tunnel_proxy.empty()) {
            return std::unexpected(HttpError::of(
                HttpErrorKind::InvalidUrl, fmt::format("a pinned address cannot go through a proxy: {}", t->shown_url_)));
        }
    }
    // The first refusal among the pinned addresses, or the host's own.
    auto refusal = std::optional<HttpError>();
    if (pinned.empty()) refusal = url_refusal(scheme, host, options.allow_insecure_remote_http, t->shown_url_);
    for (const auto& address : pinned) {
        if (refusal) break;
        refusal = url_refusal(scheme, address, options.allow_insecure_remote_http, t->shown_url_);
    }
    if (refusal) return std::unexpected(std::move(*refusal));

    if (!is_token(request.method)) {
        return std::unexpected(
            HttpError::of(HttpErrorKind::Send, fmt::format("invalid HTTP method for {}", t->shown_url_)));
    }
    bool has_content_type = false;
    bool has_expect = false;
    for (const auto& [name, value] : request.headers) {
        // The value is not shown: it may be a credential.
        if (!is_token(name) || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            return std::unexpected(HttpError::of(
                HttpErrorKind::Send,
                fmt::format("invalid header '{}' in request to {}", is_token(name) ? name : "?", t->shown_url_)));
        }
        has_content_type = has_content_type || header_name_equals(name, "Content-Type");
        has_expect = has_expect || header_name_equals(name, "Expect");
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* extended = curl_slist_append(t->header_list_, line.c_str());
        if (extended == nullptr) return std::unexpected(HttpError::of(HttpErrorKind::Send, "out of memory"));
        t->header_list_ = extended;
    }

    t->easy_ = curl_easy_init();
    t->multi_ = curl_multi_init();
    if (t->easy_ == nullptr || t->multi_ == nullptr)
        return std::unexpected(HttpError::of(HttpErrorKind::Send, "out of memory"));
    CURL* easy = t->easy_;
    curl_easy_setopt(easy, CURLOPT_CURLU, t->url_);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->error_buffer_);
    if (!options.tunnel_proxy.empty()) {
        TRY(check_proxy(options.tunnel_proxy));
        curl_easy_setopt(easy, CURLOPT_PROXY, options.tunnel_proxy.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "");  // no no_proxy exception from the environment
    } else if (!pinned.empty() || is_loopback_host(host)) {
        // A proxy cannot reach this machine's loopback services; environment proxies are for remote hosts only.
        // A forwarding proxy would resolve a pinned request's host again itself.
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    }
    if (!pinned.empty()) {
        // The name is put in this transfer's own resolver cache with the checked addresses, so curl looks up
        // nothing and still tries each address in turn.
        std::string entry = fmt::format("{}:{}:", host, url_part(t->url_, CURLUPART_PORT, CURLU_DEFAULT_PORT));
        for (std::size_t i = 0; i < pinned.size(); ++i) entry += (i == 0 ? "" : ",") + pinned[i];
        t->resolve_list_ = curl_slist_append(nullptr, entry.c_str());
        if (t->resolve_list_ == nullptr) return std::unexpected(HttpError::of(HttpErrorKind::Send, "out of memory"));
        curl_easy_setopt(easy, CURLOPT_RESOLVE, t->resolve_list_);
    }
    // The proxy's own answer to CONNECT ("200 Connection established") must not be taken for the server's.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (options.connect_timeout)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, milliseconds_for_curl(*options.connect_timeout));
    if (!options.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());

    bool sends_body =
        !request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
    if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (sends_body) {
        t->request_body_ = request.body;
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request_body_.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t->request_body_.data());
        if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // curl would otherwise label every body as a form and wait for "100 Continue" before large ones.
        if (!has_content_type) t->header_list_ = curl_slist_append(t->header_list_, "Content-Type:");
        if (!has_expect) t->header_list_ = curl_slist_append(t->header_list_, "Expect:");
    } else if (request.method != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->header_list_);

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, t.get());
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

    t->max_body_ = options.max_body_bytes;
    t->max_error_body_ = options.max_error_body_bytes;
    t->idle_timeout_ = options.idle_timeout;
    t->total_timeout_ = options.total_timeout;
    if (options.total_timeout) t->total_deadline_ = Clock::now() + *options.total_timeout;
    if (curl_multi_add_handle(t->multi_, easy) != CURLM_OK)
        return std::unexpected(HttpError::of(HttpErrorKind::Send, "could not start the transfer"));
    return t;
}

Transfer::~Transfer() {
    if (multi_ != nullptr && easy_ != nullptr) curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    curl_slist_free_all(header_list_);
    curl_slist_free_all(resolve_list_);
    curl_url_cleanup(url_);
}

HttpResult<void> Transfer::await_headers(const CancellationToken& token) {
    return drive(token, [this] { return headers_done_; });
}

HttpResult<void> Transfer::await_end(const CancellationToken& token) {
    return drive(token, [] { return false; });
}

HttpResult<std::optional<std::string>> Transfer::next_chunk(const CancellationToken& token) {
    if (body_.empty()) {
        auto driven = drive(token, [this] { return !body_.empty(); });
        if (!driven) return std::unexpected(std::move(driven.error()));
    }
    if (body_.empty()) return std::optional<std::string>();
    std::string chunk;
    chunk.swap(body_);
    return std::optional<std::string>(std::move(chunk));
}

Response Transfer::take_response() {
    return Response{
        .status = status_, .reason = reason_, .headers = headers_, .body = std::move(body_), .body_truncated = truncated_};
}

HttpError Transfer::status_error(std::string body) const {
    HttpError error = error_for(HttpErrorKind::Status, fmt::format("answered {} {}", status_, reason_));
    error.body = std::move(body);
    return error;
}

template <class Ready>
HttpResult<void> Transfer::drive(const CancellationToken& token, Ready ready) {
    // The registration is released before this returns, and its release waits for a running callback, so the
    // callback never touches a multi handle that is gone.
    auto wake = token.on_cancel([multi = multi_] { curl_multi_wakeup(multi); });
    // Idle time counts only while the caller waits, not while a stream's consumer is busy elsewhere.
    last_activity_ = Clock::now();
    for (;;) {
        if (token.is_cancelled()) return std::unexpected(error_for(HttpErrorKind::Cancelled, "cancelled"));
        if (!finished_) {
            int running = 0;
            if (CURLMcode mc = curl_multi_perform(multi_, &running); mc != CURLM_OK)
                return std::unexpected(
                    error_for(headers_done_ ? HttpErrorKind::Body : HttpErrorKind::Send, curl_multi_strerror(mc)));
            collect_finished();
        }
        if (ready()) return {};
        if (finished_) {
            // An error body cut at its limit ends the answer normally; curl saw the cut as a write error.
            if (result_ != CURLE_OK && !truncated_) return std::unexpected(curl_failure(result_));
            if (!headers_done_) return std::unexpected(error_for(HttpErrorKind::Send, "no answer received"));
            return {};
        }
        auto now = Clock::now();
        auto wake_at = Clock::time_point::max();
        if (total_deadline_) {
            if (now >= *total_deadline_)
                return std::unexpected(error_for(HttpErrorKind::Timeout,
                                                 fmt::format("did not finish within {} ms", total_timeout_->count())));
            wake_at = *total_deadline_;
        }
        if (idle_timeout_) {
            auto idle_deadline = last_activity_ + *idle_timeout_;
            if (now >= idle_deadline)
                return std::unexpected(
                    error_for(HttpErrorKind::Timeout, fmt::format("no data for {} ms", idle_timeout_->count())));
            wake_at = std::min(wake_at, idle_deadline);
        }
        int wait_ms = 1000;
        if (wake_at != Clock::time_point::max()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(wake_at - now).count();
            wait_ms = static_cast<int>(std::clamp<std::int64_t>(left, 1, 1000));
        }
        if (CURLMcode mc = curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr); mc != CURLM_OK)
            return std::unexpected(
                error_for(headers_done_ ? HttpErrorKind::Body : HttpErrorKind::Send, curl_multi_strerror(mc)));
    }
}

void Transfer::collect_finished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
            finished_ = true;
            result_ = message->data.result;
        }
    }
}

HttpError Transfer::error_for(HttpErrorKind kind, std::string detail) const {
    HttpError error;
    error.kind = kind;
    if (headers_done_) {
        error.status = status_;
        error.reason = reason_;
    }
    error.message = fmt::format("{} {} {}", method_, shown_url_, detail);
    return error;
}

HttpError Transfer::curl_failure(CURLcode code) const {
    if (too_large_)
        return error_for(HttpErrorKind::TooLarge, fmt::format("failed: the body exceeds the limit of {} bytes", *max_body_));
    if (callback_error_[0] != '\0')
        return error_for(headers_done_ ? HttpErrorKind::Body : HttpErrorKind::Send,
                         fmt::format("failed while reading the answer: {}", callback_error_));
    std::string detail = error_buffer_[0] != '\0' ? std::string(error_buffer_) : curl_easy_strerror(code);
    HttpErrorKind kind = kind_of(code, headers_done_);
    // A proxy that refused the tunnel: the server was never reached.
    long connect_code = 0;
    if (!headers_done_ && curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &connect_code) == CURLE_OK &&
        connect_code >= 300)
        kind = HttpErrorKind::Connect;
    return error_for(kind, "failed: " + std::string(trim_header_space(detail)));
}

// The callbacks run inside libcurl's C code, which an exception must not cross: each one catches everything and
// makes curl abort the transfer instead (a returned count other than the one given does that).
std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    try {
        t->last_activity_ = Clock::now();
        t->header_line(std::string_view(data, size * count));
        return size * count;
    } catch (const std::exception& e) {
        t->callback_failed(e.what());
    } catch (...) {
        t->callback_failed("unknown exception");
    }
    return size * count == 0 ? 1 : 0;
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    try {
        t->last_activity_ = Clock::now();
        if (t->take_body(std::string_view(data, size * count))) return size * count;
    } catch (const std::exception& e) {
        t->callback_failed(e.what());
    } catch (...) {
        t->callback_failed("unknown exception");
    }
    return size * count == 0 ? 1 : 0;
}

bool Transfer::take_body(std::string_view bytes) {
    std::size_t room = body_limit() - std::min(received_, body_limit());
    if (bytes.size() <= room) {
        body_.append(bytes);
        received_ += bytes.size();
        return true;
    }
    if (status_ >= 200 && status_ < 300) {
        too_large_ = true;
        return false;
    }
    body_.append(bytes.substr(0, room));
    received_ += room;
    truncated_ = true;
    return false;
}

std::size_t Transfer::body_limit() const {
    std::size_t limit = max_body_.value_or(std::numeric_limits<std::size_t>::max());
    if (status_ < 200 || status_ >= 300) limit = std::min(limit, max_error_body_);
    return limit;
}

void Transfer::callback_failed(const char* what) noexcept {
    if (callback_error_[0] != '\0') return;
    std::size_t n = std::min(std::strlen(what), sizeof callback_error_ - 1);
    std::memcpy(callback_error_, what, n);
    callback_error_[n] = '\0';
}

int Transfer::on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(self);
    if (ulnow != t->uploaded_) {
        t->uploaded_ = ulnow;
        t->last_activity_ = Clock::now();
    }
    return 0;
}

void Transfer::header_line(std::string_view line) {
    // Trailers after a chunked body come through here too; they are not part of the answer's headers.
    if (headers_done_) return;
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim answer (1xx) may come before the final one.
        status_ = 0;
        reason_.clear();
        fields_.clear();
        auto space = line.find(' ');
        if (space == std::string_view::npos) return;
        std::string_view rest = line.substr(space + 1);
        int code = 0;
        std::size_t digits = 0;
        while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9')
            code = code * 10 + (rest[digits++] - '0');
        status_ = code;
        std::string_view phrase = trim_header_space(rest.substr(digits));
        reason_ = phrase.empty() ? std::string(standard_reason_phrase(code)) : std::string(phrase);
        return;
    }
    std::string_view content = trim_header_space(line);
    if (content.empty()) {
        if (status_ >= 200) {
            for (auto& field : fields_) headers_.add(std::move(field.name), std::move(field.value));
            fields_.clear();
            headers_done_ = true;
        }
        return;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !fields_.empty()) {
        // An obsolete folded continuation of the previous field.
        fields_.back().value += ' ';
        fields_.back().value += content;
        return;
    }
    auto colon = content.find(':');
    if (colon == std::string_view::npos) return;
    fields_.push_back({std::string(trim_header_space(content.substr(0, colon))), std::string(trim_header_space(content.substr(colon + 1)))});
}

}  // namespace core::http::detail
