// Engine: runs one agent-loop run. It sends the history, the active tools and the request settings to the model,
// streams the answer back as AgentChunk items, runs the tool calls the model asked for (the calls of one step run
// concurrently on the runtime's executor, unless one of them writes: then they run one after another in the
// model's order; hooks stay one after another on the consumer's thread), appends
// everything to the run's working history and repeats until the model ends its turn for another reason than tool
// use, the step cap is reached, a middleware stops the run, the caller cancels or the deadline passes.
//
// A run is a pulled stream: nothing happens until the consumer calls `next`, and each item waits for the consumer.
// The stream yields chunks and ends with exactly one RunFinished, or with one AgentError for a failed run.
// Stops (RunOptions::cancel, the token given to `next`, the deadline) are noticed at every wait; a cancel due at
// the same time as the deadline wins. A stop never leaves a tool call without a result in the history.
// Dropping the stream drops the run: running tool calls are cancelled and joined, no hook is called.
//
// Thread-safety: an Engine is immutable and may start runs from any thread; a RunStream is used by one consumer.
#pragma once

#include <memory>
#include <variant>
#include <vector>

#include "core/concurrency/stream.h"
#include "orvane/run_types.h"
#include "orvane/runtime.h"
#include "orvane/tool.h"

namespace orvane {

using RunItem = std::variant<AgentChunk, AgentError>;

// `next` never returns an error: a failed run yields an AgentError item last.
using RunStream = core::Stream<RunItem>;

class Engine {
public:
    Engine(std::shared_ptr<LanguageModel> model, const ToolRegistry& registry, Runtime runtime = Runtime::standard());

    // Takes the snapshots of the registry (tools and active set) and returns at once.
    std::unique_ptr<RunStream> run(std::vector<Message> input, RunOptions options) const;

private:
    std::shared_ptr<LanguageModel> model_;
    std::shared_ptr<const ToolMap> tools_;
    NameSet active_;
    Runtime runtime_;
};

// The text given to a tool call that a stop left without a result.
std::string not_completed_text(std::string_view tool_name, std::string_view reason);

}  // namespace orvane
