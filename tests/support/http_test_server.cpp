/*
 * Runs two loopback HTTP peers for client tests. HttpTestServer drives httplib on a listener
 * thread: its dispatch records a request, finds the newest matching route, runs that handler
 * without the lock, waits out the scripted delay and turns the ScriptedResponse into a plain or
 * streamed answer. RawHttpPeer works on bare sockets instead and sends the same fixed bytes to
 * each connection, one connection at a time, whatever was asked. Both keep their data in a State
 * that the serving threads use, so each destructor signals a stop and joins its thread before the
 * State goes away.
 */
#include "support/http_test_server.h"
#include "core/http/server/lingering_close.h"
#include "support/loopback_socket.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testing_support {

namespace {

// Texts of different length are unequal. The characters are taken as unsigned char because
// std::tolower is undefined for negative values.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

// httplib adds these to the request's headers itself; they were not sent by the client.
bool is_added_by_server(std::string_view name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

bool path_matches(const std::string& pattern, const std::string& path) {
    if (!pattern.empty() && pattern.back() == '*')
        return path.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1));
    return pattern == path;
}

struct Route {
    std::string method;
    std::string path;
    HttpTestServer::Handler handler;
};

}  // namespace

// The mutex guards `stopping`, `routes` and `recorded`; `host` and `port` are set by the
// constructor and only read afterwards.
struct HttpTestServer::State {
    httplib::Server server;
    std::thread listener;
    int port = 0;
    std::string host;

    mutable std::mutex mutex;
    // Signalled for two events, a new recorded request and the stop, so each waiter checks its own
    // condition again on waking.
    mutable std::condition_variable changed;
    bool stopping = false;
    std::vector<Route> routes;
    std::vector<RecordedRequest> recorded;

    // Sleeps for `wait` unless the server is being stopped; false when it is.
    bool pause(std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex);
        // Waits on `stopping` alone, so the signal for a recorded request does not cut a scripted
        // delay short. A zero wait skips straight to reporting whether the server is stopping.
        if (wait.count() > 0) changed.wait_for(lock, wait, [this] { return stopping; });
        return !stopping;
    }

    void record(const RecordedRequest& request) {
        {
            std::lock_guard lock(mutex);
            recorded.push_back(request);
        }
        changed.notify_all();
    }

    HttpTestServer::Handler find_handler(const RecordedRequest& request) const {
        std::lock_guard lock(mutex);
        // Searched from the newest route back, so a test can override an earlier route by adding
        // another. The handler is returned as a copy and runs after the lock is released, which
        // lets it call `route` or `requests` without a deadlock.
        for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
            if ((it->method == "*" || it->method == request.method) && path_matches(it->path, request.path))
                return it->handler;
        }
        return nullptr;
    }
};

namespace {

RecordedRequest to_recorded(const httplib::Request& req) {
    RecordedRequest out;
    out.method = req.method;
    out.target = req.target;
    auto question = out.target.find('?');
    // Both parts are cut from the target as sent, with percent-escapes left alone: "/a%20b?x=1"
    // gives path "/a%20b" and query "x=1". Without a question mark the path is the whole target
    // and the query stays empty.
    out.path = out.target.substr(0, question);
    if (question != std::string::npos) out.query = out.target.substr(question + 1);
    for (const auto& [name, value] : req.headers) {
        if (!is_added_by_server(name)) out.headers.emplace_back(name, value);
    }
    out.body = req.body;
    return out;
}

// `pause` sleeps between chunks and says false once the server is stopping.
void write_streamed(std::function<bool(std::chrono::milliseconds)> pause, const ScriptedResponse& scripted,
                    httplib::Response& res) {
    // Copied out of `scripted` because httplib calls the provider after the route handler has
    // returned, when `scripted` is gone.
    auto chunks = scripted.chunks;
    bool disconnect = scripted.disconnect;
    // Sends every chunk within one provider call, each after its own delay. A false result makes
    // httplib drop the connection; it means the server is stopping, the client has gone, or a
    // disconnect was scripted.
    auto send_chunks = [pause = std::move(pause), chunks, disconnect](httplib::DataSink& sink) {
        for (const auto& chunk : chunks) {
            if (!pause(chunk.delay)) return false;
            if (!chunk.data.empty() && !sink.write(chunk.data.data(), chunk.data.size())) return false;
        }
        return !disconnect;
    };
    // In chunked form a scripted disconnect returns before `done`, so the chunk that ends the body
    // is never sent and the client can tell it was cut off.
    if (scripted.chunked) {
        res.set_chunked_content_provider(scripted.content_type,
                                         [send_chunks](std::size_t, httplib::DataSink& sink) {
                                             if (!send_chunks(sink)) return false;
                                             sink.done();
                                             return true;
                                         });
        return;
    }
    // The length has to be known before the first byte goes out. Chunks "abc" and "de" announce 5,
    // or 6 with a disconnect, of which 5 arrive.
    std::size_t length = 0;
    for (const auto& chunk : chunks) length += chunk.data.size();
    // A disconnect announces one byte more than is sent, so the client sees a short body.
    if (disconnect) ++length;
    res.set_content_provider(length, scripted.content_type,
                             [send_chunks](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 return send_chunks(sink);
                             });
}

}  // namespace

// Gives the first match when a field is repeated, and an empty string when it is absent;
// `has_header` tells an absent field from an empty one.
std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equals_ignoring_case(key, name)) return value;
    }
    return {};
}

bool RecordedRequest::has_header(std::string_view name) const {
    return std::ranges::any_of(headers, [&](const auto& h) { return equals_ignoring_case(h.first, name); });
}

ScriptedResponse ScriptedResponse::text(std::string body, int status) {
    ScriptedResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

ScriptedResponse ScriptedResponse::json(std::string body, int status) {
    ScriptedResponse r = text(std::move(body), status);
    r.content_type = "application/json";
    return r;
}

ScriptedResponse ScriptedResponse::status_only(int status) {
    ScriptedResponse r;
    r.status = status;
    return r;
}

ScriptedResponse ScriptedResponse::stream(std::vector<StreamChunk> chunks, std::string content_type) {
    ScriptedResponse r;
    r.streamed = true;
    r.chunks = std::move(chunks);
    r.content_type = std::move(content_type);
    return r;
}

// The gap goes before each block except the first: three blocks with a gap of 50 ms take at least
// 100 ms. Blocks are sent as given, so each must already end with its blank line, as `sse_data`
// and `sse_event` make them.
ScriptedResponse ScriptedResponse::sse(std::vector<std::string> blocks, std::chrono::milliseconds gap) {
    std::vector<StreamChunk> chunks;
    chunks.reserve(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i)
        chunks.push_back({std::move(blocks[i]), i == 0 ? std::chrono::milliseconds(0) : gap});
    auto r = stream(std::move(chunks), "text/event-stream");
    r.headers.emplace_back("Cache-Control", "no-cache");
    return r;
}

ScriptedResponse& ScriptedResponse::with_header(std::string name, std::string value) & {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}
// Inside this overload the object is a named lvalue, so the call picks the & overload and does not
// recurse. The result refers to the same temporary: copy or move it into a value before the full
// expression ends.
ScriptedResponse&& ScriptedResponse::with_header(std::string name, std::string value) && {
    return std::move(with_header(std::move(name), std::move(value)));
}
ScriptedResponse& ScriptedResponse::with_delay(std::chrono::milliseconds wait) & {
    delay = wait;
    return *this;
}
ScriptedResponse&& ScriptedResponse::with_delay(std::chrono::milliseconds wait) && {
    return std::move(with_delay(wait));
}
// `chunked` is read only for streamed responses; a plain body is sent with its length in any case.
ScriptedResponse& ScriptedResponse::with_content_length() & {
    chunked = false;
    return *this;
}
ScriptedResponse&& ScriptedResponse::with_content_length() && { return std::move(with_content_length()); }
// Takes effect only on a streamed response, since the plain path never looks at `disconnect`.
ScriptedResponse& ScriptedResponse::then_disconnect() & {
    disconnect = true;
    return *this;
}
ScriptedResponse&& ScriptedResponse::then_disconnect() && { return std::move(then_disconnect()); }

// Puts "data: " before every line, since a bare line break would end the field: "a\nb" becomes
// "data: a\ndata: b\n\n". An empty payload still gives one empty data line, and the last line
// break closes the event.
std::string sse_data(std::string_view payload) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        auto newline = payload.find('\n', start);
        out += "data: ";
        out += payload.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
        out += '\n';
        if (newline == std::string_view::npos) break;
        start = newline + 1;
    }
    out += '\n';
    return out;
}

// The name is written as it is, so it must not contain a line break.
std::string sse_event(std::string_view name, std::string_view payload) {
    return "event: " + std::string(name) + "\n" + sse_data(payload);
}

HttpTestServer::HttpTestServer(Family family) : state_(std::make_shared<State>()) {
    auto& server = state_->server;
    state_->host = family == Family::ipv4 ? "127.0.0.1" : "::1";
    server.set_tcp_nodelay(true);
    // Clients close their connections when done; a short keep-alive keeps shutdown quick if one does not.
    server.set_keep_alive_timeout(1);

    // The server inside State stores `dispatch`, so a shared pointer here would form a cycle and
    // State would never be freed. Locking it per request keeps State alive while that request is
    // handled.
    std::weak_ptr<State> weak = state_;
    auto dispatch = [weak](const httplib::Request& req, httplib::Response& res) {
        auto state = weak.lock();
        if (!state) return;
        RecordedRequest request = to_recorded(req);
        // Recorded before the route is looked up, so requests answered 404 are kept too, and a
        // handler that reads `requests` finds its own. `wait_for_requests` can therefore return
        // before the answer has been sent.
        state->record(request);
        Handler handler = state->find_handler(request);
        if (!handler) {
            res.status = 404;
            res.set_content("no route for " + request.method + " " + request.path, "text/plain");
            return;
        }
        ScriptedResponse scripted;
        // An exception from a test's handler becomes a 500 whose body carries its message, so the
        // cause shows up on the client's side.
        try {
            scripted = handler(request);
        } catch (const std::exception& e) {
            res.status = 500;
            res.set_content(std::string("test handler threw: ") + e.what(), "text/plain");
            return;
        }
        // A delay ended by shutdown answers 503 rather than the scripted response.
        if (!state->pause(scripted.delay)) {
            res.status = 503;
            return;
        }
        res.status = scripted.status;
        for (const auto& [name, value] : scripted.headers) {
            // httplib writes the body's type itself; a scripted one replaces it instead of doubling the field.
            if (equals_ignoring_case(name, "Content-Type"))
                scripted.content_type = value;
            else
                res.set_header(name, value);
        }
        // The streamed provider runs after this function returns, so it holds its own reference to
        // `state`. For plain answers an empty 204 sets no content and so no Content-Type; any
        // other status sets its body even when it is empty.
        if (scripted.streamed)
            write_streamed([state](std::chrono::milliseconds wait) { return state->pause(wait); }, scripted, res);
        else if (!scripted.body.empty() || scripted.status != 204)
            res.set_content(scripted.body, scripted.content_type);
    };
    // httplib passes HEAD to the GET handlers with the method still "HEAD", so a route for "GET"
    // does not match it; one for "HEAD" or "*" does.
    server.Get(".*", dispatch);
    server.Post(".*", dispatch);
    server.Put(".*", dispatch);
    server.Patch(".*", dispatch);
    server.Delete(".*", dispatch);
    server.Options(".*", dispatch);

    state_->port = server.bind_to_any_port(state_->host);
    // Thrown before the listener thread starts, so there is nothing to join.
    if (state_->port <= 0) throw std::runtime_error("HttpTestServer: cannot listen on " + state_->host);
    state_->listener = std::thread([state = state_.get()] { state->server.listen_after_bind(); });
    // `stop()` does nothing before the accept loop runs, so a server destroyed at once would never stop.
    while (!state_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order matters: the flag and the signal wake handlers sleeping in `pause`, then the server
// stops, then the join waits for it to finish. Without the wake-up, a long scripted delay would
// hold up the join.
HttpTestServer::~HttpTestServer() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    state_->server.stop();
    if (state_->listener.joinable()) state_->listener.join();
}

int HttpTestServer::port() const { return state_->port; }

std::string HttpTestServer::authority() const {
    // An IPv6 address needs brackets to keep its colons apart from the port's: "::1" with port
    // 8080 gives "[::1]:8080".
    std::string host = state_->host.find(':') != std::string::npos ? "[" + state_->host + "]" : state_->host;
    return host + ":" + std::to_string(state_->port);
}

std::string HttpTestServer::url(std::string_view path) const {
    return "http://" + authority() + std::string(path);
}

// May be called while requests are being served; it applies from the next lookup on.
void HttpTestServer::route(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

void HttpTestServer::route(std::string method, std::string path, ScriptedResponse response) {
    route(std::move(method), std::move(path), [response](const RecordedRequest&) { return response; });
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->recorded;
}

std::size_t HttpTestServer::request_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->recorded.size();
}

std::optional<RecordedRequest> HttpTestServer::last_request() const {
    std::lock_guard lock(state_->mutex);
    if (state_->recorded.empty()) return std::nullopt;
    return state_->recorded.back();
}

// Counts requests since the start or the last `clear_requests`, not since this call, so it returns
// true at once when enough have already arrived.
bool HttpTestServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->recorded.size() >= count; });
}

void HttpTestServer::clear_requests() {
    std::lock_guard lock(state_->mutex);
    state_->recorded.clear();
}


// `answer`, `listen_fd` and `port` are set before the acceptor thread starts and stay unchanged
// while it runs, so they need no lock. `last_head` is shared with the test's threads under the
// mutex.
struct RawHttpPeer::State {
    std::string answer;
    int listen_fd = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    mutable std::mutex mutex;
    std::string last_head;

    // Reads until the blank line that ends the request head, or gives up after a few seconds of silence.
    std::string read_head(int fd) {
        std::string head;
        char buffer[4096];
        // Ends at the blank line, when the client closes, on a socket error or when the peer is
        // stopping. Each poll waits at most 50 ms, so a stop is noticed even if the client sends
        // nothing.
        while (head.find("\r\n\r\n") == std::string::npos && !stopping) {
            pollfd p{fd, POLLIN, 0};
            int ready = ::poll(&p, 1, 50);
            if (ready < 0) break;
            if (ready == 0) continue;
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        // Leaves out the blank line and any body bytes that arrived with the head. If the blank
        // line never came, find gives npos and everything read is returned.
        return head.substr(0, head.find("\r\n\r\n"));
    }

    void serve() {
        while (!stopping) {
            pollfd p{listen_fd, POLLIN, 0};
            // Polled with a time limit because a blocking accept would keep the destructor's join
            // waiting for one more client.
            if (::poll(&p, 1, 50) <= 0) continue;
            int fd = ::accept(listen_fd, nullptr, nullptr);
            if (fd < 0) continue;
            std::string head = read_head(fd);
            {
                // Stored before the answer is sent, so a client that has its answer can already
                // read this head through `last_request_head`.
                std::lock_guard lock(mutex);
                last_head = head;
            }
            std::size_t sent = 0;
            while (sent < answer.size()) {
                // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
                // to a closed connection into an error instead of a SIGPIPE that would end the
                // test process.
                ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            // A body the client still sends after its head is never read: not reset before the answer is read.
            core::http::close_after_answer(fd);
        }
    }
};

RawHttpPeer::RawHttpPeer(std::string answer) : state_(std::make_shared<State>()) {
    state_->answer = std::move(answer);
    const LoopbackSocket socket = listen_on_loopback("RawHttpPeer");
    // The descriptor is kept here until the destructor closes it.
    state_->listen_fd = socket.fd;
    state_->port = socket.port;
    state_->acceptor = std::thread([state = state_.get()] { state->serve(); });
}

// The thread is joined before the listening socket is closed, because it polls that descriptor
// until it sees `stopping`; closed earlier, the number could be reused for another file while
// still polled.
RawHttpPeer::~RawHttpPeer() {
    state_->stopping = true;
    if (state_->acceptor.joinable()) state_->acceptor.join();
    ::close(state_->listen_fd);
}

int RawHttpPeer::port() const { return state_->port; }

std::string RawHttpPeer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

// Belongs to the latest connection whose head was read, and is empty before the first one.
std::string RawHttpPeer::last_request_head() const {
    std::lock_guard lock(state_->mutex);
    return state_->last_head;
}

}  // namespace testing_support
