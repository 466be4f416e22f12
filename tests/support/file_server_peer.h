// FileServerPeer: a loopback file server for download tests, on cpp-httplib's own range support. It serves byte
// strings by path, answers "Range: bytes=N-" with 206 and the rest of the file (416 when N is at or past the
// end), and can be told to
// misbehave on the next requests of a path: cut the connection after some bytes, stall (send nothing more for a
// long time), serve wrong bytes, ignore the range and send the whole file, answer a status, or send the body
// without a Content-Length. A HEAD request is recorded and answered 200 without a body; it takes no fault.
//
// Thread-safety: every member may be called from any thread while requests are served.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_test_server.h"

namespace testing_support {

struct FileFault {
    enum class Kind { None, Cut, Stall, WrongBytes, IgnoreRange, Status, NoLength };
    Kind kind = Kind::None;
    std::size_t after = 0;  // body bytes sent before a cut or a stall
    int status = 0;

    static FileFault cut_after(std::size_t bytes) { return {Kind::Cut, bytes, 0}; }
    static FileFault stall_after(std::size_t bytes) { return {Kind::Stall, bytes, 0}; }
    static FileFault wrong_bytes() { return {Kind::WrongBytes, 0, 0}; }
    static FileFault ignore_range() { return {Kind::IgnoreRange, 0, 0}; }
    static FileFault answer_status(int code) { return {Kind::Status, 0, code}; }
    static FileFault no_length() { return {Kind::NoLength, 0, 0}; }
};

class FileServerPeer {
public:
    FileServerPeer();
    ~FileServerPeer();
    FileServerPeer(const FileServerPeer&) = delete;
    FileServerPeer& operator=(const FileServerPeer&) = delete;

    // Serves `bytes` at `path` from now on (faults queued for the path stay queued).
    void serve(const std::string& path, std::string bytes);
    // The next requests of `path` get these faults, one each, in order; later ones are served normally.
    void fail_next(const std::string& path, std::vector<FileFault> faults);
    // Every request of `path` gets this fault (until `serve` is called again).
    void always(const std::string& path, FileFault fault);
    // Size of the pieces the body is written in.
    void set_chunk_size(std::size_t bytes);

    std::string url(std::string_view path) const;
    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace testing_support
