/*
 * Runs a pair of loopback HTTP listeners for each sign-in and turns the first accepted redirect
 * into an event. A start creates one shared Pair and three threads: two listeners that bind and
 * serve, and a control thread that waits for a stop request or the time-out, stops both servers
 * and joins the listeners. A request is filtered by path, parameters and state before it may claim
 * the pair, emit the event and request the stop. The server's mutex guards the list of pairs, and
 * each pair's own mutex guards its state, ports and stop flag.
 */
#include "auth/oauth_callback_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "auth/callback_pages.h"
#include "auth/url_codec.h"
#include "core/http/server/connection_threads.h"
#include "core/http/server/head_bound_server.h"
#include "log/logger.h"

namespace lumora::auth {

namespace {

constexpr std::string_view server_module = "oauth_server";
constexpr std::string_view callback_path = "/auth/callback";

struct ListenerSpec {
    std::string_view label;
    std::string host;
};

}  // namespace

// State shared by a pair's three threads and the server. The threads hold it by shared_ptr, and
// the server's list or its destructor keeps a reference until the control thread is joined, so no
// std::thread in it is destroyed while still joinable.
struct OAuthCallbackServer::Pair {
    explicit Pair(const OAuthCallbackOptions& options)
        : servers{core::http::HeadBoundServer(bounds_of(options)), core::http::HeadBoundServer(bounds_of(options))} {}

    static core::http::HeadBounds bounds_of(const OAuthCallbackOptions& options) {
        core::http::HeadBounds bounds;
        bounds.head_deadline = options.head_deadline;
        bounds.idle_timeout = options.idle_timeout;
        // A limit of 0 is raised to 1, so a listener can still take the redirect.
        bounds.max_connections = std::max<std::size_t>(options.max_connections, 1);
        return bounds;
    }

    // Goes from false to true once and is not reset; a new sign-in gets a new Pair.
    std::atomic<bool> callback_handled{false};
    std::mutex mutex;
    std::string expected_state;  // guarded by `mutex`; empty: any state
    // Signals two different conditions, `tried` reaching 2 and `stop_requested`, so waiters test a
    // predicate and notifiers wake all of them.
    std::condition_variable changed;
    bool stop_requested = false;
    int tried = 0;
    std::vector<int> ports{0, 0};
    core::http::HeadBoundServer servers[2];
    std::thread listeners[2];
    std::thread control;
    // Listeners that have bound and not yet left their accept loop, 0 to 2.
    std::atomic<int> serving{0};
    std::atomic<bool> listener_done[2] = {false, false};
    std::atomic<bool> finished{false};  // both listeners ended; the control thread is about to return

    // Takes the lock because a later start may replace the expected state while this pair is
    // serving. A null `state` means the parameter was missing, which passes only when no state is
    // expected.
    bool matches_expected_state(const std::string* state) {
        std::lock_guard lock(mutex);
        return expected_state.empty() || (state != nullptr && *state == expected_state);
    }

    // Only sets the flag and wakes the control thread, without joining anything, so a request
    // handler may call it and repeated calls do no harm.
    void request_stop() {
        std::lock_guard lock(mutex);
        stop_requested = true;
        changed.notify_all();
    }
};

// For "a=1&b&a=2=3" the first piece stores a as "1", "b" is skipped for lack of "=", and the last
// piece is cut to "2" and replaces the first value, leaving the single pair a, "2".
std::vector<std::pair<std::string, std::string>> parse_callback_query(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> params;
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view piece = query.substr(start, end - start);
        if (auto eq = piece.find('='); eq != std::string_view::npos) {
            std::string_view key = piece.substr(0, eq);
            std::string_view value = piece.substr(eq + 1);
            // The cut comes before decoding, so an encoded "%3D" inside a value survives while a
            // bare "=" ends it.
            value = value.substr(0, value.find('='));
            std::string decoded = form_urldecode_lossy(value);
            bool replaced = false;
            for (auto& [k, v] : params) {
                if (k == key) {
                    v = decoded;
                    replaced = true;
                }
            }
            if (!replaced) params.emplace_back(std::string(key), std::move(decoded));
        }
        // After the last piece this becomes size + 1, which ends the loop; an empty query runs it
        // once and adds nothing.
        start = end + 1;
    }
    return params;
}

namespace {

// The pointer leads into `params` and holds only while that vector is alive and unchanged. Null
// means the key is absent; a key with an empty value gives a pointer to an empty string.
const std::string* find_param(const std::vector<std::pair<std::string, std::string>>& params, std::string_view key) {
    for (const auto& [k, v] : params) {
        if (k == key) return &v;
    }
    return nullptr;
}

core::Json text_or_null(const std::string* value) { return value ? core::Json(*value) : core::Json(nullptr); }

void answer_html(httplib::Response& response, int status, const std::string& page) {
    response.status = status;
    response.set_content(page, "text/html; charset=utf-8");
}

// Answers one request; after the callback that ends the sign-in it asks the pair to stop.
void handle_callback_request(const httplib::Request& request, httplib::Response& response,
                             OAuthCallbackServer::Pair& pair, core::EventSink& events) {
    const std::string& target = request.target;
    // The query is cut off before the path is logged, because it can carry the authorization code.
    // Without a "?" the whole target is kept.
    std::string_view path = std::string_view(target).substr(0, target.find('?'));
    log::debug(server_module, fmt::format("Received callback request: {}", path));
    if (!target.starts_with(callback_path)) {
        log::warn(server_module, fmt::format("Request to wrong path: {}", path));
        response.status = 404;
        response.set_content("Not Found", "text/plain; charset=UTF-8");
        return;
    }
    // An early exit for requests that come after the winner. Two requests can both pass it at the
    // same moment, so the exchange further down is what decides.
    if (pair.callback_handled.load()) {
        response.status = 500;
        return;
    }
    auto question = target.find('?');
    if (question == std::string::npos) {
        log::warn(server_module, "Callback received without query parameters");
        answer_html(response, 200, missing_parameters_page());
        return;
    }
    auto params = parse_callback_query(std::string_view(target).substr(question + 1));
    log::debug(server_module, fmt::format("Parsed {} query parameters", params.size()));
    const std::string* error = find_param(params, "error");
    const std::string* code = find_param(params, "code");
    if (error == nullptr && code == nullptr) {
        log::warn(server_module, "Callback received without code or error");
        answer_html(response, 200, unexpected_callback_page());
        return;
    }
    // Only the redirect of the sign-in this pair waits for may end it: a request from anywhere else (another
    // page of the browser, another program) is answered and ignored.
    const std::string* state = find_param(params, "state");
    // Checked before the pair is claimed: a request with the wrong state must not use up the
    // single turn that the real redirect needs.
    if (!pair.matches_expected_state(state)) {
        log::warn(server_module, "Callback received with a state that does not match the pending sign-in");
        answer_html(response, 200, unexpected_callback_page());
        return;
    }
    // The first callback with a code or an error wins, on either listener.
    if (pair.callback_handled.exchange(true)) {
        response.status = 500;
        return;
    }
    // When a callback carries both an error and a code, the error is reported and the code is
    // ignored.
    if (error != nullptr) {
        const std::string* description = find_param(params, "error_description");
        log::error(server_module, fmt::format("OAuth error received: {}", *error));
        events.emit("microsoft-oauth-callback",
                    core::Json{{"error", *error}, {"error_description", text_or_null(description)}});
        answer_html(response, 400,
                    error_page(*error, description ? *description : "No se proporcionó descripción del error."));
    } else {
        log::info(server_module, "OAuth callback received successfully");
        log::debug(server_module,
                   fmt::format("Code length: {}, Has state: {}", code->size(), state ? "true" : "false"));
        events.emit("microsoft-oauth-callback", core::Json{{"code", *code}, {"state", text_or_null(state)}});
        answer_html(response, 200, success_page());
    }
    // Asked for last, once the event is out and the answer is filled in.
    pair.request_stop();
}

// Body of a listener thread: configures the server, binds, reports the result to the pair, then
// serves until stopped. The report is made on a failed bind too, since the control thread and
// wait_bound_ports block until both listeners have tried.
void run_callback_listener(const ListenerSpec& spec, int index, const OAuthCallbackOptions& options,
                           OAuthCallbackServer::Pair& pair, core::EventSink& events) {
    const int port = options.port;
    httplib::Server& server = pair.servers[index];
    server.set_socket_options([](int sock) {
        // Lets a new pair bind the port while closed connections of an earlier one linger in
        // TIME_WAIT.
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        // A redirect is a few KiB. A small receive buffer (taken over by each accepted connection) keeps what a
        // refused sender has in flight within what the lingering close reads away, so its answer is not reset.
        int receive_buffer = 64 * 1024;
        ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
    });
    // One request per connection, so a finished client does not keep its place by staying
    // connected.
    server.set_keep_alive_max_count(1);
    server.set_read_timeout(options.idle_timeout);
    // A thread for each connection served, and a few for those being dropped to make room.
    server.new_task_queue = [n = std::max<std::size_t>(options.max_connections, 1)] {
        return new core::http::ConnectionThreads(n + 4);
    };
    // Handles each request before routing and reports it as handled, so no routes are registered.
    // An exception becomes a 500 here and goes no further.
    server.set_pre_routing_handler([&pair, &events](const httplib::Request& request, httplib::Response& response) {
        try {
            handle_callback_request(request, response, pair, events);
        } catch (...) {
            response.status = 500;
        }
        return httplib::Server::HandlerResponse::Handled;
    });
    int bound = 0;
    // Both ways of binding end in one value: a positive port on success, zero or less on failure.
    if (port == 0) {
        bound = server.bind_to_any_port(spec.host);
    } else if (server.bind_to_port(spec.host, port)) {
        bound = port;
    }
    {
        // Port and count change under one lock, so a waiter that sees `tried` at 2 also sees both
        // ports in their final state.
        std::lock_guard lock(pair.mutex);
        pair.ports[index] = bound > 0 ? bound : 0;
        // Counted before the ports are handed out, so a caller that waited for them sees the pair serving.
        if (bound > 0) ++pair.serving;
        ++pair.tried;
        pair.changed.notify_all();
    }
    std::string address = spec.host.find(':') != std::string::npos ? fmt::format("[{}]:{}", spec.host, port)
                                                                     : fmt::format("{}:{}", spec.host, port);
    if (bound <= 0) {
        log::warn(server_module, fmt::format("Failed to start {} server: could not bind {}", spec.label, address));
        // Without this the control thread would keep calling stop for a listener that never
        // served.
        pair.listener_done[index] = true;
        return;
    }
    log::info(server_module, fmt::format("{} callback server started ({})", spec.label, address));
    // Blocks this thread until the server is stopped or its accept loop fails.
    if (!server.listen_after_bind()) {
        log::error(server_module, fmt::format("{} server error receiving request: listener failed", spec.label));
    }
    --pair.serving;
    log::info(server_module, fmt::format("{} callback server stopped", spec.label));
    pair.listener_done[index] = true;
}

}  // namespace

core::Result<OAuthCallbackOptions> OAuthCallbackOptions::from_endpoints(const config::Endpoints& endpoints) {
    const std::string& text = endpoints.sign_in_callback_port;
    int port = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The whole text must be a number: "9898" passes, while an empty text, "9898x" and "70000"
    // fail. "0" fails as well, although the options themselves accept it.
    if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) {
        return core::fail(fmt::format("Invalid sign-in callback port `{}`", text));
    }
    OAuthCallbackOptions options;
    options.port = port;
    return options;
}

OAuthCallbackServer::OAuthCallbackServer(core::EventSink& events, OAuthCallbackOptions options,
                                         core::CancellationToken shutdown)
    : events_(events), options_(options), shutdown_(std::move(shutdown)) {}

// Stops are requested for all pairs before the first join, so they wind down side by side. The
// joins must finish here because the listener threads use this object's options and event sink;
// the sink must therefore outlive the server.
OAuthCallbackServer::~OAuthCallbackServer() {
    std::vector<std::shared_ptr<Pair>> pairs;
    {
        std::lock_guard lock(mutex_);
        pairs.swap(pairs_);
    }
    for (auto& pair : pairs) pair->request_stop();
    for (auto& pair : pairs) {
        if (pair->control.joinable()) pair->control.join();
    }
}

void OAuthCallbackServer::start_oauth_callback_server(std::string expected_state) {
    log::info(server_module,
              fmt::format("Starting OAuth callback server on port {} (IPv4 + IPv6)", options_.port));
    auto pair = std::make_shared<Pair>(options_);
    // Needs no lock yet, as the threads that read it start below.
    pair->expected_state = expected_state;
    static const ListenerSpec specs[2] = {{"IPv4", "127.0.0.1"}, {"IPv6", "::1"}};
    for (int i = 0; i < 2; ++i) {
        pair->listeners[i] = std::thread([this, pair, i] {
            run_callback_listener(specs[i], i, options_, *pair, events_);
        });
    }
    // The control thread ends the pair: after the callback, at the time-out or at shutdown.
    pair->control = std::thread([pair, timeout = options_.listen_timeout, shutdown = shutdown_] {
        // Turns shutdown into an ordinary stop request, so the wait below covers both.
        auto registration = shutdown.on_cancel([pair] { pair->request_stop(); });
        {
            std::unique_lock lock(pair->mutex);
            // The time-out starts only after both listeners have tried to bind. A stop requested
            // earlier is not lost, because the next wait tests the flag before it sleeps.
            pair->changed.wait(lock, [&] { return pair->tried == 2; });
            pair->changed.wait_for(lock, timeout, [&] { return pair->stop_requested; });
        }
        // A stop that lands before a listener entered its accept loop is lost: repeat until both have ended.
        while (!pair->listener_done[0] || !pair->listener_done[1]) {
            for (auto& server : pair->servers) server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (auto& listener : pair->listeners) listener.join();
        // Set as the thread's last step, so whoever sees it can join the control thread with
        // almost no wait.
        pair->finished = true;
    });
    std::lock_guard lock(mutex_);
    // Finished pairs are cleared out on the next start, not when they end; joining under the lock
    // is short because `finished` is already set.
    std::erase_if(pairs_, [](const std::shared_ptr<Pair>& p) {
        if (p->finished.load()) {
            p->control.join();
            return true;
        }
        return false;
    });
    // A pair still waiting keeps the port, so it is the one that will receive this sign-in's redirect.
    for (auto& waiting : pairs_) {
        std::lock_guard pair_lock(waiting->mutex);
        waiting->expected_state = expected_state;
    }
    pairs_.push_back(std::move(pair));
}

std::vector<int> OAuthCallbackServer::wait_bound_ports() {
    std::shared_ptr<Pair> pair;
    {
        std::lock_guard lock(mutex_);
        if (pairs_.empty()) return {};
        // The copied pointer keeps the pair alive after the list's lock is released, so a slow
        // bind does not hold up other calls.
        pair = pairs_.back();
    }
    std::unique_lock lock(pair->mutex);
    pair->changed.wait(lock, [&] { return pair->tried == 2; });
    return pair->ports;
}

std::size_t OAuthCallbackServer::running_pairs() {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (auto& pair : pairs_) {
        // One serving listener is enough. Ended pairs may still be in the list, so its size would
        // count too many.
        if (pair->serving.load() > 0) ++n;
    }
    return n;
}

}  // namespace lumora::auth
