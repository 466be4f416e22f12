#include "host/host_commands.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <optional>

#include "core/json/reader.h"
#include "log/logger.h"

namespace lumora::host {

namespace {

// A required (or, with `optional`, nullable) text argument; the command layer's error when it is not one.
std::optional<std::string> text_arg(const core::Json& args, const char* key, const char* command, bool optional,
                                    std::string& error) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) {
        if (!optional) error = fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                                           key, command, command, key);
        return std::nullopt;
    }
    if (!it->is_string()) {
        error = fmt::format("invalid args `{}` for command `{}`: invalid type: {}, expected a string", key, command,
                            it->type_name());
        return std::nullopt;
    }
    return it->get<std::string>();
}

IpcReply log_from_frontend(const core::Json& args) {
    constexpr const char* kCommand = "log_from_frontend";
    std::string error;
    auto level = text_arg(args, "level", kCommand, false, error);
    auto module = error.empty() ? text_arg(args, "module", kCommand, false, error) : std::nullopt;
    auto message = error.empty() ? text_arg(args, "message", kCommand, false, error) : std::nullopt;
    auto data_text = error.empty() ? text_arg(args, "data", kCommand, true, error) : std::nullopt;
    if (!error.empty()) return IpcReply::failure(error);

    std::optional<core::Json> data;
    if (data_text) {
        // Data that is not JSON is kept as the text it was.
        auto parsed = core::json::parse_value(*data_text);
        data = parsed ? std::move(*parsed) : core::Json(*data_text);
    }
    log::write(*level, "Frontend:" + *module, *message, data);
    return IpcReply::success_text("null");
}

}  // namespace

bool HostCommands::dispatch_command(std::string_view name, const core::Json& args, ReplyFn reply) {
    if (name == "log_from_frontend") {
        reply(log_from_frontend(args));
        return true;
    }
    return next_ != nullptr && next_->dispatch_command(name, args, std::move(reply));
}

}  // namespace lumora::host
