/*
 * Serves in-memory files over HTTP and breaks chosen transfers on purpose. The public methods edit
 * a table of files under the mutex; the server's threads read it in State::answer, which records
 * the request, picks at most one fault and copies the bytes, then sends the body without the lock.
 * Faults that shape the whole answer are handled before a body provider is set, while a cut or a
 * stall happens inside the provider. Shutdown raises `stopping` before it stops the server,
 * because a stalled transfer waits on that flag.
 */
#include "support/file_server_peer.h"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace testing_support {

// The mutex guards `stopping`, `files`, `requests` and `chunk_size`; `port` is written only by the
// constructor and read without it.
struct FileServerPeer::State {
    struct Entry {
        std::string bytes;
        std::deque<FileFault> queued;
        std::optional<FileFault> always;
    };
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    std::map<std::string, Entry> files;
    std::vector<RecordedRequest> requests;
    std::size_t chunk_size = 64 * 1024;
    httplib::Server server;
    std::thread listener;
    int port = 0;

    // Sleeps `wait` unless the peer stops first; false once it is stopping.
    bool pause(std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, wait, [&] { return stopping; });
        return !stopping;
    }

    void answer(const httplib::Request& req, httplib::Response& res) {
        RecordedRequest recorded;
        recorded.method = req.method;
        recorded.target = req.target;
        recorded.path = req.path;
        for (const auto& [name, value] : req.headers) {
            if (!value.empty()) recorded.headers.emplace_back(name, value);
        }
        std::shared_ptr<const std::string> bytes;
        FileFault fault;
        std::size_t piece = 0;
        {
            std::lock_guard lock(mutex);
            // Recorded before the lookup, so a request answered 404 counts too.
            requests.push_back(recorded);
            auto it = files.find(req.path);
            if (it == files.end()) {
                res.status = 404;
                return;
            }
            Entry& entry = it->second;
            // A HEAD asks about the file without fetching it: it takes none of the faults meant for transfers.
            if (req.method == "HEAD") {
                res.status = 200;
                return;
            }
            // A private copy taken under the lock: it lives on inside the provider, a later
            // `serve` cannot change it mid-transfer, and wrong bytes never reach the stored file.
            auto copy = std::make_shared<std::string>(entry.bytes);
            // A queued fault wins over the standing one and is used up by this one GET.
            if (!entry.queued.empty()) {
                fault = entry.queued.front();
                entry.queued.pop_front();
            } else if (entry.always) {
                fault = *entry.always;
            }
            // Changes the middle byte (index 5 of 10), so the length still matches and only a
            // check of the content can notice.
            if (fault.kind == FileFault::Kind::WrongBytes && !copy->empty()) (*copy)[copy->size() / 2] ^= 0x5a;
            bytes = std::move(copy);
            piece = chunk_size;
        }
        using Kind = FileFault::Kind;
        if (fault.kind == Kind::Status) {
            res.status = fault.status;
            return;
        }
        if (fault.kind == Kind::IgnoreRange || fault.kind == Kind::NoLength) {
            // Chunked with an explicit 200: the whole file comes back whatever range was asked for.
            res.status = 200;
            res.set_chunked_content_provider("application/octet-stream",
                                             [bytes, piece](std::size_t offset, httplib::DataSink& sink) {
                                                 if (offset >= bytes->size()) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 // With 150000 bytes in pieces of 65536 the calls
                                                 // write 65536, 65536 and 18928, and the next one
                                                 // ends the body.
                                                 const std::size_t n = std::min(piece, bytes->size() - offset);
                                                 return sink.write(bytes->data() + offset, n);
                                             });
            return;
        }
        const std::string range = req.get_header_value("Range");
        if (range.starts_with("bytes=")) {
            // For "bytes=100-" this gives 100, as parsing stops at the dash. A start equal to the
            // size is already past the end, so "bytes=0-" on an empty file gets 416.
            const std::size_t from = std::stoull(range.substr(6));
            if (from >= bytes->size()) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(bytes->size()));
                return;
            }
        }
        if (bytes->empty()) {
            res.status = 200;
            res.set_content("", "application/octet-stream");
            return;
        }
        // httplib answers a satisfiable Range request from this provider itself: 206 with Content-Range.
        res.set_content_provider(
            bytes->size(), "application/octet-stream",
            [this, bytes, piece, fault, sent = std::size_t{0}](std::size_t offset, std::size_t length,
                                                              httplib::DataSink& sink) mutable {
                // `sent` counts the bytes of this response, not the place in the file: a cut after
                // 500 on a range from 1000 sends bytes 1000 to 1499.
                if ((fault.kind == Kind::Cut || fault.kind == Kind::Stall) && sent >= fault.after) {
                    if (fault.kind == Kind::Cut) return false;  // closes the connection mid-body
                    pause(std::chrono::minutes(5));
                    return false;
                }
                std::size_t n = std::min(piece, length);
                // `sent` is below `after` here, so the subtraction cannot wrap. For a cut after
                // 100000 with pieces of 65536 the writes are 65536 and 34464.
                if (fault.kind == Kind::Cut || fault.kind == Kind::Stall) n = std::min(n, fault.after - sent);
                if (!sink.write(bytes->data() + offset, n)) return false;
                sent += n;
                return true;
            });
    }
};

FileServerPeer::FileServerPeer() : state_(std::make_shared<State>()) {
    auto& server = state_->server;
    server.set_tcp_nodelay(true);
    server.set_keep_alive_timeout(1);
    // httplib sends HEAD requests to the GET handlers too. The handler holds a plain pointer
    // because State owns the server; a shared one would keep State alive for ever.
    server.Get(".*", [state = state_.get()](const httplib::Request& req, httplib::Response& res) { state->answer(req, res); });
    state_->port = server.bind_to_any_port("127.0.0.1");
    if (state_->port <= 0) throw std::runtime_error("FileServerPeer: cannot listen on 127.0.0.1");
    state_->listener = std::thread([state = state_.get()] { state->server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FileServerPeer::~FileServerPeer() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    state_->server.stop();
    if (state_->listener.joinable()) state_->listener.join();
}

void FileServerPeer::serve(const std::string& path, std::string bytes) {
    std::lock_guard lock(state_->mutex);
    auto& entry = state_->files[path];
    entry.bytes = std::move(bytes);
    entry.always.reset();
}

void FileServerPeer::fail_next(const std::string& path, std::vector<FileFault> faults) {
    std::lock_guard lock(state_->mutex);
    // A path not served yet gets an entry with empty bytes here, so it no longer answers 404.
    auto& entry = state_->files[path];
    entry.queued.insert(entry.queued.end(), faults.begin(), faults.end());
}

void FileServerPeer::always(const std::string& path, FileFault fault) {
    std::lock_guard lock(state_->mutex);
    state_->files[path].always = fault;
}

void FileServerPeer::set_chunk_size(std::size_t bytes) {
    std::lock_guard lock(state_->mutex);
    // A piece of 0 would write nothing and never move the offset forward.
    state_->chunk_size = bytes == 0 ? 1 : bytes;
}

std::string FileServerPeer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

std::vector<RecordedRequest> FileServerPeer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::size_t FileServerPeer::request_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests.size();
}

}  // namespace testing_support
