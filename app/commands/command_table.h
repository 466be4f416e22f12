// CommandTable: the one place where a command name meets its argument decoder and its handler, and the dispatcher
// the front end's every invocation goes through (`dispatch_command`).
//
// Each entry runs in one of three ways: synchronous (on the calling thread, answered before `dispatch_command`
// returns), task (on the task pool) or task without arguments (on the task pool; any payload is ignored).
// Arguments are decoded from their camelCase keys by the argument record's descriptor before the handler runs;
// a missing or ill-typed argument is answered with
//     "invalid args `{key}` for command `{name}`: {reason}"
// and the handler body does not run. Names are matched exactly (bytes, case-sensitive). A name enters the table
// only with a built handler.
//
// Thread-safety: build the table first (`add` is not synchronised), then `dispatch_command` may be called from any
// thread at once; tasks run concurrently with no order, limit or per-command exclusion imposed here.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/concurrency/executor.h"
#include "core/json/record.h"
#include "core/json/json_value.h"

namespace lumora::commands {

struct CommandContext;

// A handler's answer: a JSON value, or the error text the page's promise rejects with.
using CommandResult = std::expected<core::Json, std::string>;
using CommandReply = std::function<void(CommandResult)>;
using CommandHandler = std::function<CommandResult(CommandContext&, const core::Json& args)>;

enum class RunMode { Synchronous, Task, TaskWithoutArguments };

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

namespace detail {
// Fills `out` (a value of `record`'s type) field by field from `args`; false with `error` set on the first failure.
bool decode_fields(const core::json::RecordDef& record, void* out, std::string_view command, const core::Json& args,
                   std::string& error);
}  // namespace detail

// The arguments of `command` read into T by T's descriptor (keys are the camelCase argument names). An absent or
// null optional argument is not set; a required one that is missing, or any of the wrong type, is the
// invalid-argument error.
template <core::json::DescribedRecord T>
std::expected<T, std::string> decode_args(std::string_view command, const core::Json& args) {
    T out{};
    std::string error;
    if (!detail::decode_fields(core::json::Codec<T>::def(), &out, command, args, error))
        return std::unexpected(std::move(error));
    return out;
}

struct CommandEntry {
    std::string name;
    RunMode mode;
    CommandHandler handler;
};

class CommandTable {
public:
    // `context` and `pool` must outlive the table and every task it starts.
    CommandTable(CommandContext& context, core::Executor& pool);

    // A command whose handler reads no argument record.
    void add(std::string_view name, RunMode mode, CommandHandler handler);
    // A command whose arguments are the record Args, decoded before `handler` runs.
    template <core::json::DescribedRecord Args, class F>
    void add_with_args(std::string_view name, RunMode mode, F handler) {
        add(name, mode, [command = std::string(name), handler](CommandContext& context, const core::Json& args)
                            -> CommandResult {
            auto decoded = decode_args<Args>(command, args);
            if (!decoded) return std::unexpected(std::move(decoded.error()));
            return handler(context, *decoded);
        });
    }

    // Runs command `name`. False, without calling `reply`, when the table has no such name; otherwise `reply` is
    // called exactly once (before this returns for a synchronous command, from a pool thread for a task). A task
    // the pool refuses (at its cap) is answered with the pool's error text.
    bool dispatch_command(std::string_view name, const core::Json& args, CommandReply reply);

    // The entry named `name`, or null.
    const CommandEntry* find(std::string_view name) const;
    // Names in the order they were added.
    std::vector<std::string> names() const;
    std::size_t size() const { return entries_.size(); }

private:
    CommandContext& context_;
    core::Executor& pool_;
    std::vector<std::unique_ptr<CommandEntry>> entries_;
    std::unordered_map<std::string_view, const CommandEntry*> by_name_;
};

// A compact JSON tree of a described value (declaration order kept).
template <class T>
core::Json to_json(const T& value) {
    return core::json::record_to_json(value);
}

// An error's top-level message as the command's error text.
inline std::unexpected<std::string> error_text(const core::Error& error) {
    return std::unexpected(error.message());
}

}  // namespace lumora::commands
