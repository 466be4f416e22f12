#include "test_host/test_host_server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <map>
#include <optional>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/http/server/connection_threads.h"
#include "core/http/server/head_bound_server.h"
#include "host/asset_request.h"
#include "host/bridge_script.h"
#include "host/event_hub.h"
#include "host/dispatcher_slot.h"
#include "host/ipc_core.h"
#include "test_host/recording_platform.h"

namespace lumora::test_host {

namespace {
constexpr auto kReplyTimeout = std::chrono::seconds(120);
constexpr auto kKeepAlive = std::chrono::seconds(10);
constexpr auto kIdleTimeout = std::chrono::seconds(5);
// Connections served at once; a browser opens six or so, a test a few more.
constexpr std::size_t kMaxConnections = 256;
// A call's body: the bound of a call from the page (a pasted image travels in it as base64 text).
constexpr std::size_t kMaxBody = host::kMaxRequestBytes;
// Events kept for a stream that reconnects with the id of the last message it saw.
constexpr std::size_t kReplayRecords = 4096;

// Refuses the request with `status`; the connection ends after the answer (see end_connection_after_answer): its
// unread bytes are never taken as requests.
void refuse_and_close(httplib::Response& res, int status) {
    res.status = status;
    res.set_header("Connection", "close");
}

// Sends `answer` as it is. It already is the range the request asked for: the server applies none of its own
// (it would cut the part again, or answer 416), and a file is read as it is sent, never held in memory.
void send_answer(const httplib::Request& req, httplib::Response& res, host::AssetResponse answer) {
    const_cast<httplib::Request&>(req).ranges.clear();  // the request object itself is not const
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    if (!answer.file || answer.file->length == 0) {
        res.set_content(answer.body, answer.content_type);
        return;
    }
    // A provider of known length: sent with its Content-Length and never compressed on the way.
    res.set_content_provider(static_cast<std::size_t>(answer.file->length), answer.content_type,
                             [file = *answer.file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 char buffer[1 << 16];
                                 const long n = host::read_file_body(file, offset, buffer,
                                                                     std::min(length, sizeof buffer));
                                 return n > 0 && sink.write(buffer, static_cast<std::size_t>(n));
                             });
}

// Whether an Accept-Encoding header admits "br" (and not with q=0).
bool accepts_brotli(std::string_view header) {
    auto trim = [](std::string_view t) {
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
        return t;
    };
    while (!header.empty()) {
        const auto comma = header.find(',');
        const std::string_view item = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
        const auto semicolon = item.find(';');
        std::string name(trim(item.substr(0, semicolon)));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name != "br") continue;
        if (semicolon == std::string_view::npos) return true;
        const std::string_view params = trim(item.substr(semicolon + 1));
        if (!params.starts_with("q=") && !params.starts_with("Q=")) return true;
        const std::string_view q = trim(params.substr(2));
        return q.find_first_not_of("0.") != std::string_view::npos;  // "0", "0.0", "0.000" refuse it
    }
    return false;
}

}  // namespace

struct TestHostServer::Impl {
    const host::AssetSet& assets;
    const host::LocalFileScope* local_files;
    host::EventHub events;
    host::CommandDispatcherSlot no_commands;
    host::CommandDispatcher& commands;
    RecordingPlatform platform;
    std::string token = host::make_invoke_key();
    std::string origin;
    std::unique_ptr<host::IpcCore> core;
    core::http::HeadBoundServer server;  // each request's head read within bounds
    std::thread thread;
    int port = -1;

    std::mutex mutex;
    std::condition_variable events_ready;
    bool stopping = false;
    // The newest event stream takes over; an older one (a page that went away) ends without taking events.
    std::uint64_t stream_generation = 0;
    std::deque<host::EventRecord> sent;  // the last records handed to a stream, oldest first

    Impl(const host::AssetSet& a, host::CommandDispatcher* next, const host::LocalFileScope* files)
        : assets(a), local_files(files), commands(next != nullptr ? *next : no_commands) {}

    bool token_ok(const httplib::Request& req) const {
        std::string given = req.has_header("X-Lumora-Token") ? req.get_header_value("X-Lumora-Token")
                                                             : req.get_param_value("token");
        return host::invoke_key_matches(token, given);
    }

    // Before any route and before a body is read: only the loopback names of this port (a page of another site
    // that a DNS answer points here names its own host), and no body from a caller without the token in its
    // header, whatever the method (a GET may carry a body too).
    httplib::Server::HandlerResponse admit(const httplib::Request& req, httplib::Response& res) const {
        const std::string host = req.get_header_value("Host");
        const std::string port_text = ":" + std::to_string(port);
        const bool loopback = host == "127.0.0.1" + port_text || host == "localhost" + port_text;
        const bool carries_body = req.has_header("Transfer-Encoding") ||
                                  (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
        const bool body_refused = (carries_body || (req.method != "GET" && req.method != "HEAD")) &&
                                  !host::invoke_key_matches(token, req.get_header_value("X-Lumora-Token"));
        if (loopback && !body_refused) {
            // The HTTP library reads each chunk-size line of a chunked body whole, without a bound, before a handler
            // sees any of the body: one line of hundreds of megabytes would be held in memory. No caller of this
            // server sends a chunked body (the page's fetch and the tests send a Content-Length), so one is refused
            // here, before any of it is read.
            if (!req.has_header("Transfer-Encoding")) return httplib::Server::HandlerResponse::Unhandled;
            refuse_and_close(res, 411);
            return httplib::Server::HandlerResponse::Handled;
        }
        refuse_and_close(res, 403);  // the unread body is never looked at
        return httplib::Server::HandlerResponse::Handled;
    }

    // An asset's answer, decompressed once (pages with the bridge script already in), and its stored stream.
    struct CachedAsset {
        host::AssetResponse answer;
        std::string_view stored;  // Brotli, as built; empty for a page, whose bytes differ from the stored ones
    };
    std::mutex assets_mutex;
    std::map<std::string, std::shared_ptr<const CachedAsset>, std::less<>> asset_cache;  // by asset key

    std::shared_ptr<const CachedAsset> cached_asset(const std::string& key) {
        {
            std::lock_guard lock(assets_mutex);
            if (auto it = asset_cache.find(key); it != asset_cache.end()) return it->second;
        }
        auto entry = std::make_shared<CachedAsset>();
        entry->answer = host::resolve_asset_request(assets, key, origin);
        if (entry->answer.content_type == "text/html") {
            const std::string tag = "<head>";
            auto at = entry->answer.body.find(tag);
            const std::string script = "\n    <script src=\"/__lumora/bridge.js\"></script>";
            if (at != std::string::npos) entry->answer.body.insert(at + tag.size(), script);
        } else if (auto stored = assets.stored(key)) {
            entry->stored = *stored;
        }
        std::lock_guard lock(assets_mutex);
        return asset_cache.try_emplace(key, std::move(entry)).first->second;
    }

    void serve_asset(const httplib::Request& req, httplib::Response& res) {
        // The raw target: the path is percent-decoded once, by the resolution itself.
        const std::string raw = req.target.substr(0, req.target.find('?'));
        const std::optional<std::string> key = host::resolve_asset_key(assets, raw);
        if (!key) return send_answer(req, res, host::resolve_asset_request(assets, raw, origin));
        std::shared_ptr<const CachedAsset> asset = cached_asset(*key);
        const host::AssetResponse& answer = asset->answer;
        res.status = answer.status;
        for (const auto& [name, value] : answer.headers) res.set_header(name, value);
        res.set_header("Vary", "Accept-Encoding");
        const bool brotli = !asset->stored.empty() && accepts_brotli(req.get_header_value("Accept-Encoding"));
        if (brotli) res.set_header("Content-Encoding", "br");
        const std::string_view body = brotli ? asset->stored : std::string_view(answer.body);
        if (body.empty()) return res.set_content("", answer.content_type);
        // A provider of known length: the server sends it as it is, without compressing it again.
        res.set_content_provider(body.size(), answer.content_type,
                                 [asset, body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     return sink.write(body.data() + offset, length);
                                 });
    }

    // The body of a POST (always with a Content-Length: admit refuses a chunked one), read through `reader` and
    // bounded as it arrives. Past the bound the answer is 413 and the connection closes, the rest unread.
    static std::optional<std::string> bounded_body(httplib::Response& res, const httplib::ContentReader& reader) {
        std::string body;
        bool too_large = false;
        const bool read = reader([&](const char* data, std::size_t length) {
            if (length > kMaxBody - body.size()) {
                too_large = true;
                return false;
            }
            body.append(data, length);
            return true;
        });
        if (too_large || res.status == 413) {
            refuse_and_close(res, 413);
            return std::nullopt;
        }
        if (!read) {
            refuse_and_close(res, 400);
            return std::nullopt;
        }
        return body;
    }

    void handle_ipc(const httplib::Request& req, httplib::Response& res, const std::string& text) {
        auto body = host::parse_request(text);
        if (!body || !body->is_object()) {
            res.status = 400;
            if (!body) res.set_content(body.error().message(), "text/plain");
            return;
        }
        host::IpcRequest request;
        request.invoke_key = req.get_header_value("X-Lumora-Token");
        request.window_label = req.has_header("X-Lumora-Window") ? req.get_header_value("X-Lumora-Window") : "main";
        request.origin = req.get_header_value("Origin");
        if (auto it = body->find("cmd"); it != body->end() && it->is_string()) request.name = it->get<std::string>();
        if (auto it = body->find("args"); it != body->end()) request.args = core::json::write_record(*it);

        auto promise = std::make_shared<std::promise<host::IpcReply>>();
        auto future = promise->get_future();
        if (!core->invoke(request, [promise](host::IpcReply r) { promise->set_value(std::move(r)); })) {
            res.status = 403;  // dropped: nothing is answered
            return;
        }
        if (future.wait_for(kReplyTimeout) != std::future_status::ready) {
            res.status = 504;
            return;
        }
        res.set_content(future.get().envelope(), "application/json");
    }

    // Each message carries the id of its last record; a stream that comes back with "Last-Event-ID" first gets
    // what was handed to its predecessor after that id (a write into a connection that is already gone is lost
    // for the page even when it succeeds here).
    void handle_events(const httplib::Request& req, httplib::Response& res) {
        std::uint64_t generation;
        auto pending = std::make_shared<std::vector<host::EventRecord>>();
        {
            std::lock_guard lock(mutex);
            generation = ++stream_generation;
            std::uint64_t last_seen = 0;
            const std::string header = req.get_header_value("Last-Event-ID");
            auto [ptr, ec] = std::from_chars(header.data(), header.data() + header.size(), last_seen);
            if (!header.empty() && ec == std::errc() && ptr == header.data() + header.size())
                for (const auto& record : sent)
                    if (record.id > last_seen) pending->push_back(record);
            events_ready.notify_all();  // an older stream ends now
        }
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider("text/event-stream", [this, generation, pending](std::size_t,
                                                                                           httplib::DataSink& sink) {
            std::vector<host::EventRecord> batch;
            {
                std::unique_lock lock(mutex);
                batch.swap(*pending);
                if (batch.empty())
                    events_ready.wait_for(lock, kKeepAlive, [&] {
                        if (stopping || generation != stream_generation) return true;
                        batch = events.drain();
                        for (const auto& record : batch) sent.push_back(record);
                        while (sent.size() > kReplayRecords) sent.pop_front();
                        return !batch.empty();
                    });
                if (stopping || (batch.empty() && generation != stream_generation)) return false;
            }
            std::string message = batch.empty() ? ": keep-alive\n\n"
                                                : "id: " + std::to_string(batch.back().id) + "\ndata: " +
                                                      host::event_batch_text(batch) + "\n\n";
            return sink.write(message.data(), message.size());
        });
    }
};

TestHostServer::TestHostServer(const host::AssetSet& assets, host::CommandDispatcher* commands,
                               const host::LocalFileScope* local_files)
    : impl_(std::make_unique<Impl>(assets, commands, local_files)) {}

TestHostServer::~TestHostServer() { stop(); }

int TestHostServer::start(int port) {
    Impl& d = *impl_;
    // Headers and body leave in separate writes: without this, each answer waits for a delayed ACK (~40 ms).
    d.server.set_tcp_nodelay(true);
    // A connection that stays silent is closed after these; one that trickles keeps only its own thread.
    d.server.set_keep_alive_timeout(kIdleTimeout.count());
    d.server.set_read_timeout(kIdleTimeout);
    d.server.new_task_queue = [] { return new core::http::ConnectionThreads(kMaxConnections); };
    d.server.set_payload_max_length(kMaxBody);
    // The HTTP library keeps a connection open after any answer and reads what follows as the next request: the
    // unread rest of a refused body (one past the bound, or a chunked one) would be taken as requests of its own.
    // An answer that closes the connection ends it once written (the logger runs then, on its thread).
    d.server.set_logger([](const httplib::Request&, const httplib::Response& res) {
        if (res.get_header_value("Connection") == "close") core::http::end_connection_after_answer();
    });
    d.server.set_pre_routing_handler([&d](const httplib::Request& req, httplib::Response& res) {
        return d.admit(req, res);
    });
    d.port = port == 0 ? d.server.bind_to_any_port("127.0.0.1") : (d.server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (d.port < 0) return -1;
    d.origin = "http://127.0.0.1:" + std::to_string(d.port);
    d.core = std::make_unique<host::IpcCore>(host::IpcCoreOptions{d.token, d.origin, {}, d.local_files}, d.events, d.commands, d.platform);
    d.events.set_wake([&d] {
        std::lock_guard lock(d.mutex);
        d.events_ready.notify_all();
    });

    d.server.Get("/__lumora/bridge.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_content(std::string(host::bridge_script()), "text/javascript");
    });
    d.server.Post("/__lumora/ipc",
                  [&d](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                      if (auto body = Impl::bounded_body(res, reader)) d.handle_ipc(req, res, *body);
                  });
    d.server.Get("/__lumora/events", [&d](const httplib::Request& req, httplib::Response& res) {
        if (!d.token_ok(req)) {
            res.status = 403;
            return;
        }
        d.handle_events(req, res);
    });
    d.server.Get(R"(/__lumora/asset/(.+))", [&d](const httplib::Request& req, httplib::Response& res) {
        if (!d.token_ok(req) || d.local_files == nullptr) {
            res.status = 403;
            return;
        }
        // The path arrives percent-decoded already.
        send_answer(req, res,
                    host::serve_local_file(*d.local_files, req.matches[1].str(), req.get_header_value("Range"),
                                           d.origin));
    });
    d.server.Post("/__test/emit", [&d](const httplib::Request&, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
        auto text = Impl::bounded_body(res, reader);
        if (!text) return;
        auto body = host::parse_request(*text);
        const core::Json* event = body && body->is_object() && body->contains("event") ? &(*body)["event"] : nullptr;
        if (event == nullptr || !event->is_string() || !host::check_event_name(event->get<std::string>()).empty()) {
            res.status = 400;
            return;
        }
        auto payload = body->find("payload");
        d.events.emit(event->get<std::string>(), payload != body->end() ? *payload : core::Json());
        res.set_content("{}", "application/json");
    });
    d.server.Get("/__test/calls", [&d](const httplib::Request& req, httplib::Response& res) {
        if (!d.token_ok(req)) {
            res.status = 403;
            return;
        }
        res.set_content(d.platform.operations_text(), "application/json");
    });
    d.server.Get(".*", [&d](const httplib::Request& req, httplib::Response& res) { d.serve_asset(req, res); });

    d.thread = std::thread([&d] { d.server.listen_after_bind(); });
    // The socket already listens after the bind; this only waits for the accept loop to be running.
    for (int i = 0; i < 6000 && !d.server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return d.port;
}

void TestHostServer::stop() {
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mutex);
        d.stopping = true;
        d.events_ready.notify_all();
    }
    d.server.stop();
    if (d.thread.joinable()) d.thread.join();
    d.events.set_wake({});
}

host::EventHub& TestHostServer::events() { return impl_->events; }

const std::string& TestHostServer::token() const { return impl_->token; }

std::string TestHostServer::page_url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/#token=" + impl_->token;
}

}  // namespace lumora::test_host
