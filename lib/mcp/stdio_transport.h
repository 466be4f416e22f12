// StdioTransport: a tool server run as a child process, one JSON-RPC message per line on its standard input and
// output. The child is started with exactly the environment it is given (the caller builds a clean one), in a
// process group of its own. A reader thread hands every line to the session; a line longer than the message cap
// ends the exchange. Of the child's standard error only the last few KiB are kept, to explain a failure.
//
// `close` closes the child's input, gives it a short grace period to leave, then kills its whole process group and
// reaps it; destroying the transport closes it.
//
// Thread-safety: see transport.h. Writes are serialised by a lock held only while bytes go into the pipe.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "mcp/transport.h"

namespace lumora::mcp {

struct StdioSpec {
    std::string program;                   // started as given: no search of PATH
    std::vector<std::string> arguments;    // after argv[0]
    std::vector<std::string> environment;  // "NAME=value", the whole environment
    std::size_t max_message_bytes = std::size_t{16} << 20;
    std::chrono::milliseconds exit_grace{1000};
    std::size_t error_output_bytes = 4096;  // the tail of standard error kept
    std::size_t error_output_lines = 10;    // of which at most this many last lines are shown
};

class StdioTransport final : public Transport {
public:
    // Starts the child; the error is the operating system's text ("No such file or directory").
    static core::Result<std::unique_ptr<StdioTransport>> spawn(const StdioSpec& spec);
    ~StdioTransport() override;

    core::Result<void> start(MessageSink& sink) override;
    core::Result<void> send(const std::string& message, const core::CancellationToken& token,
                            core::SteadyTime deadline) override;
    bool answers_inline() const override { return false; }
    void close() override;
    std::string error_output() const override;

    // The child's process id (its process group has the same id).
    int pid() const;

private:
    struct State;
    explicit StdioTransport(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace lumora::mcp
