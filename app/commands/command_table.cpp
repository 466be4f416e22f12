/*
 * Decodes JSON arguments into typed records, keeps commands by name and runs them. For a command
 * added with an argument record, decoding is part of the stored handler, so it happens on
 * whichever thread runs the command. Dispatch finds the entry, runs it at once or on the pool, and
 * turns a result, a std::exception or a refused spawn into the reply. The list owns the entries
 * and the map points to them; nothing removes an entry, so those pointers hold as long as the
 * table does.
 */
#include "commands/command_table.h"

#include <fmt/format.h>
#include <stdexcept>

#include "core/json/reader.h"

namespace lumora::commands {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

namespace detail {

bool decode_fields(const core::json::RecordDef& record, void* out, std::string_view command, const core::Json& args,
                   std::string& error) {
    const bool is_object = args.is_object();
    // The loop follows the record's fields, not the payload's keys, so extra keys are ignored and
    // a record without fields accepts any payload.
    for (const auto& field : record.fields()) {
        const std::string& key = field->key();
        if (!is_object && !args.is_null()) {
            error = invalid_args(key, command, "invalid type: the arguments are not a JSON object, expected a map");
            return false;
        }
        auto it = is_object ? args.find(key) : args.end();
        // A null payload counts as an object with no keys. A null value counts as absent only if
        // the field allows it; otherwise it goes to the reader like any other value.
        const bool absent = !is_object || it == args.end() || (it->is_null() && field->may_be_absent());
        if (absent) {
            // With {"approvalId": "a1"} for respond_to_tool_approval, the first field is read,
            // then `decision` is refused here and the reason ends in "missing required key
            // decision".
            if (field->take_absent(out)) continue;
            error = invalid_args(key, command, fmt::format("command {} missing required key {}", command, key));
            return false;
        }
        const std::string text = core::json::detail::canonical_text(*it);
        core::json::Reader reader(text, core::json::Source::Value);
        if (!field->read(reader, out) || !reader.finish()) {
            error = invalid_args(key, command, reader.error().message());
            return false;
        }
    }
    return true;
}

}  // namespace detail

CommandTable::CommandTable(CommandContext& context, core::Executor& pool) : context_(context), pool_(pool) {}

void CommandTable::add(std::string_view name, RunMode mode, CommandHandler handler) {
    if (by_name_.contains(name)) throw std::logic_error(fmt::format("command {} added twice", name));
    auto entry = std::make_unique<CommandEntry>(CommandEntry{std::string(name), mode, std::move(handler)});
    // The map's key is a view into the entry's own name. The entry lives on the heap, so growth of
    // `entries_` moves only its pointer and the view stays valid.
    by_name_.emplace(entry->name, entry.get());
    entries_.push_back(std::move(entry));
}

const CommandEntry* CommandTable::find(std::string_view name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    // Read from the list because the unordered map keeps no order.
    for (const auto& entry : entries_) out.push_back(entry->name);
    return out;
}

namespace {

// A handler that throws (a third-party library's exception that escaped its module) still answers once.
CommandResult run_handler(const CommandEntry& entry, CommandContext& context, const core::Json& args) {
    try {
        return entry.handler(context, args);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace

bool CommandTable::dispatch_command(std::string_view name, const core::Json& args, CommandReply reply) {
    const CommandEntry* entry = find(name);
    if (entry == nullptr) return false;
    if (entry->mode == RunMode::Synchronous) {
        reply(run_handler(*entry, context_, args));
        return true;
    }
    // The reply travels in a shared slot so a refused spawn can still answer through it.
    auto shared_reply = std::make_shared<CommandReply>(std::move(reply));
    // The task may start after the caller's `args` is gone, so it carries its own copy.
    core::Json task_args = entry->mode == RunMode::TaskWithoutArguments ? core::Json() : args;
    auto spawned = pool_.spawn([this, entry, shared_reply, task_args = std::move(task_args)]() mutable {
        (*shared_reply)(run_handler(*entry, context_, task_args));
    });
    // A refused task never runs, so this is the only reply, given on the calling thread. The
    // result is still true, because the name was found.
    if (!spawned) (*shared_reply)(std::unexpected(spawned.error().message()));
    return true;
}

}  // namespace lumora::commands
