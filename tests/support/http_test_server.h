// HttpTestServer: a scripted HTTP peer on the loopback interface for tests of anything that talks HTTP.
//
// The server listens on 127.0.0.1 (or ::1) on an ephemeral port from construction to destruction. Tests script
// answers per route (method + path) and read back every request the server received, exactly as sent. Answers can
// be whole bodies or streamed ones (chunks or server-sent events with delays between them, optionally cut off
// mid-stream), which is what timeout, cancellation and stream-parsing tests need.
//
// Thread-safety: every member may be called from any thread while requests are being served. Handlers run on the
// server's worker threads, several at once when requests overlap.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string target;  // raw request target, query included, exactly as sent (not percent-decoded)
    std::string path;    // target up to the '?'
    std::string query;   // target after the '?' (empty when there is none)
    HeaderList headers;  // grouped by name, names as sent; fields with an empty value are not kept
    std::string body;

    // First value of a header, matched case-insensitively; empty when absent.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
};

// A piece of a streamed body, written after waiting `delay`.
struct StreamChunk {
    std::string data;
    std::chrono::milliseconds delay{0};
};

// What a route answers. Build one with the factories and adjust it with the `with_…` calls:
//   ScriptedResponse::json(R"({"ok":true})").with_header("ETag", "\"v1\"")
//   ScriptedResponse::sse({sse_data("a"), sse_data("b")}, 20ms).then_disconnect()
struct ScriptedResponse {
    int status = 200;
    HeaderList headers;  // a Content-Type given here replaces `content_type`
    std::string content_type = "text/plain";
    std::string body;
    // Wait before the status line is sent (for time-outs that fire before any byte arrives).
    std::chrono::milliseconds delay{0};
    // Streamed body: used instead of `body` when `streamed` is set.
    bool streamed = false;
    std::vector<StreamChunk> chunks;
    // Chunked transfer encoding; otherwise the body is announced with a Content-Length (the sum of the chunks).
    bool chunked = true;
    // Close the connection after the last chunk without finishing the body.
    bool disconnect = false;

    static ScriptedResponse text(std::string body, int status = 200);
    static ScriptedResponse json(std::string body, int status = 200);
    static ScriptedResponse status_only(int status);
    static ScriptedResponse stream(std::vector<StreamChunk> chunks, std::string content_type = "text/plain");
    // Each block is sent as one chunk, `gap` after the previous one; content type text/event-stream.
    static ScriptedResponse sse(std::vector<std::string> blocks, std::chrono::milliseconds gap = {});

    ScriptedResponse& with_header(std::string name, std::string value) &;
    ScriptedResponse&& with_header(std::string name, std::string value) &&;
    ScriptedResponse& with_delay(std::chrono::milliseconds wait) &;
    ScriptedResponse&& with_delay(std::chrono::milliseconds wait) &&;
    // Announce the streamed body with a Content-Length instead of chunked encoding.
    ScriptedResponse& with_content_length() &;
    ScriptedResponse&& with_content_length() &&;
    ScriptedResponse& then_disconnect() &;
    ScriptedResponse&& then_disconnect() &&;
};

// "data: <payload>\n\n", with one "data:" line per line of the payload.
std::string sse_data(std::string_view payload);
// "event: <name>\ndata: <payload>\n\n".
std::string sse_event(std::string_view name, std::string_view payload);

class HttpTestServer {
public:
    enum class Family { ipv4, ipv6 };
    using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

    // Starts listening on 127.0.0.1 (ipv4) or ::1 (ipv6); throws std::runtime_error when it cannot.
    explicit HttpTestServer(Family family = Family::ipv4);
    // Wakes any scripted delay still pending, then stops and joins the server.
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    int port() const;
    // "127.0.0.1:<port>" or "[::1]:<port>".
    std::string authority() const;
    // "http://<authority><path>"; `path` should start with '/'.
    std::string url(std::string_view path = "/") const;

    // Scripts the answer to `method` (or "*" for any) on `path`, compared with the raw path as sent. A path ending
    // in '*' matches every path with that prefix. The latest matching route wins, so a test can override a
    // catch-all. Unmatched requests are recorded and answered 404.
    void route(std::string method, std::string path, Handler handler);
    void route(std::string method, std::string path, ScriptedResponse response);

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    // The latest request; nullopt when none arrived yet.
    std::optional<RecordedRequest> last_request() const;
    // Waits until at least `count` requests arrived; false on time-out.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    void clear_requests();

private:
    struct State;
    std::shared_ptr<State> state_;
};

// RawHttpPeer: answers every connection on 127.0.0.1 with bytes given by the test, exactly as given, once the
// request's header block arrived, then closes the connection. For answers the scripted server cannot produce: a
// reason phrase of one's own, folded or malformed header lines, an interim 1xx answer, a connection closed
// without any answer (empty bytes).
//
// Thread-safety: every member may be called from any thread.
class RawHttpPeer {
public:
    explicit RawHttpPeer(std::string answer);
    ~RawHttpPeer();
    RawHttpPeer(const RawHttpPeer&) = delete;
    RawHttpPeer& operator=(const RawHttpPeer&) = delete;

    int port() const;
    std::string url(std::string_view path = "/") const;
    // The request line and headers of the latest connection, as received.
    std::string last_request_head() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace testing_support
