/*
 * Carries JSON messages over HTTP: each send is one POST, and whatever the server answers is
 * parsed and handed to the sink before send returns. The session id a server gives in a response
 * header is stored in the shared State and sent back with later requests. start must come before
 * send, because it sets the sink. Once `closed` is set, by close or by an expired session, it
 * stays set and further sends fail.
 */
#include "mcp/http_transport.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/http/client.h"
#include "core/http/sse_reader.h"
#include "core/json/reader.h"

namespace lumora::mcp {

namespace {

constexpr const char* kSessionHeader = "Mcp-Session-Id";

// Searches within the value because the header may carry parameters, as in "text/event-stream;
// charset=utf-8".
bool is_event_stream(const core::http::Headers& headers) {
    const auto type = headers.get("Content-Type");
    return type && type->find("text/event-stream") != std::string::npos;
}

}  // namespace

struct HttpTransport::State {
    HttpSpec spec;
    MessageSink* sink = nullptr;
    std::mutex mutex;
    std::optional<std::string> session_id;  // guarded by mutex
    std::atomic<bool> closed{false};

    core::http::Request request_for(std::string method, std::string body) {
        core::http::Request request;
        request.method = std::move(method);
        request.url = spec.url;
        request.body = std::move(body);
        if (!request.body.empty()) request.headers.set("Content-Type", "application/json");
        request.headers.set("Accept", "application/json, text/event-stream");
        {
            // Concurrent sends may store a new id, so it is read under the mutex, which is
            // released before any network traffic.
            std::lock_guard lock(mutex);
            if (session_id) request.headers.set(kSessionHeader, *session_id);
        }
        if (spec.bearer) request.headers.set("Authorization", "Bearer " + *spec.bearer);
        return request;
    }

    core::http::Client client_until(core::SteadyTime deadline) const {
        core::http::ClientOptions options;
        options.connect_timeout = spec.connect_timeout;
        options.max_body_bytes = spec.max_message_bytes;
        if (deadline != core::no_deadline()) {
            // Rounded up, so the exchange gives up only once the caller's deadline has passed.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // With 250.3 ms left, rounding up gives 251 and the extra millisecond makes 252. A
            // deadline already passed gives a negative rest, which is raised to 1 ms. The connect
            // time-out is then capped to the same value.
            options.total_timeout = std::max(left + std::chrono::milliseconds(1), std::chrono::milliseconds(1));
            options.connect_timeout = std::min(*options.connect_timeout, *options.total_timeout);
        }
        return core::http::Client(options);
    }
};

HttpTransport::HttpTransport(HttpSpec spec) : state_(std::make_unique<State>()) { state_->spec = std::move(spec); }

HttpTransport::~HttpTransport() { close(); }

core::Result<void> HttpTransport::start(MessageSink& sink) {
    // Just the address is kept, so the sink must outlive its use by this transport.
    state_->sink = &sink;
    return {};
}

core::Result<void> HttpTransport::send(const std::string& message, const core::CancellationToken& token,
                                       core::SteadyTime deadline) {
    if (state_->closed.load()) return core::fail("Transport closed");
    const auto client = state_->client_until(deadline);
    auto opened = client.open(state_->request_for("POST", message), token);
    if (!opened) return core::fail(opened.error().message);
    auto stream = std::move(*opened);
    // Done before the status is examined, so an id that comes with a 202 or an error answer is
    // stored too.
    if (auto id = stream->headers().get(kSessionHeader)) {
        std::lock_guard lock(state_->mutex);
        state_->session_id = *id;
    }
    const int status = stream->status();
    if (status == 202 || status == 204) return {};
    if (status < 200 || status >= 300) {
        // Copied out so the sink is called without the mutex. A 404 counts as expiry just when an
        // id is stored; exchange lets one thread report it, and a later close then sends no DELETE
        // for the lost session.
        bool had_session = false;
        {
            std::lock_guard lock(state_->mutex);
            had_session = state_->session_id.has_value();
        }
        // The server forgot our session: nothing more can be sent on it.
        if (status == 404 && had_session && !state_->closed.exchange(true)) state_->sink->closed("session expired");
        return core::fail("HTTP " + std::to_string(status) + " " + stream->reason());
    }
    if (is_event_stream(stream->headers())) {
        core::http::SseReader events(std::move(stream), state_->spec.max_message_bytes);
        for (;;) {
            auto event = events.next(token);
            if (!event) return core::fail(event.error().message());
            if (!*event) break;
            if ((*event)->data.empty()) continue;
            // An event that is not JSON is skipped and the stream goes on, whereas a plain body
            // that is not JSON fails the send below.
            if (auto parsed = core::json::parse_value((*event)->data)) state_->sink->deliver(*parsed);
        }
        return {};
    }
    std::string body;
    for (;;) {
        auto chunk = stream->next(token);
        if (!chunk) return core::fail(chunk.error().message());
        if (!*chunk) break;
        body += **chunk;
    }
    // An empty or blank body is a success with nothing to deliver.
    if (body.find_first_not_of(" \t\r\n") == std::string::npos) return {};
    auto parsed = core::json::parse_value(body);
    if (!parsed) return core::fail("the server's answer is not JSON: " + parsed.error().message());
    state_->sink->deliver(*parsed);
    return {};
}

void HttpTransport::close() {
    // The first call does the work; later ones, including the destructor's, return here. Setting
    // the flag before the DELETE means new sends are already refused while it runs.
    if (state_->closed.exchange(true)) return;
    std::optional<std::string> id;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->session_id;
    }
    if (!id) return;
    // Best effort: the server may already be gone.
    const auto client = state_->client_until(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    (void)client.send(state_->request_for("DELETE", std::string()));
}

}  // namespace lumora::mcp
