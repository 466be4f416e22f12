/*
 * Answers the page's desktop calls from memory: each accepted call is logged and given a JSON text
 * answer, and the log can be read back as records or as JSON. One mutex guards both the log and
 * the maximised flag.
 */
#include "test_host/recording_platform.h"

#include <nlohmann/json.hpp>

#include <set>

#include "core/json/writer.h"

namespace lumora::test_host {

// False means the plugin is not handled here: nothing is recorded and `reply` is never run. An
// unlisted operation of a known plugin is still recorded and answers "null".
bool RecordingPlatform::call(std::string_view plugin, std::string_view operation, const core::Json& args,
                             host::ReplyFn reply) {
    static const std::set<std::string, std::less<>> kPlugins = {"window", "dialog", "opener", "notification",
                                                                 "clipboard-manager", "process"};
    if (!kPlugins.contains(plugin)) return false;
    std::string answer = "null";
    {
        std::lock_guard lock(mutex_);
        operations_.push_back({std::string(plugin), std::string(operation), core::json::write_record(args)});
        if (plugin == "window") {
            // Just enough window state for the page's maximise button.
            if (operation == "maximize") maximized_ = true;
            else if (operation == "unmaximize") maximized_ = false;
            else if (operation == "internal_toggle_maximize") maximized_ = !maximized_;
            else if (operation == "is_maximized") answer = maximized_ ? "true" : "false";
            else if (operation == "is_focused" || operation == "is_visible") answer = "true";
            else if (operation == "is_minimized") answer = "false";
        } else if (plugin == "dialog" && operation == "message") {
            answer = "true";
        }
    }
    // Runs after the lock is released, so a reply that calls back into this object cannot deadlock
    // on the non-recursive mutex.
    reply(host::IpcReply::success_text(answer));
    return true;
}

std::vector<RecordedOperation> RecordingPlatform::operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
}

std::string RecordingPlatform::operations_text() const {
    core::Json out = core::Json::array();
    for (const auto& op : operations()) {
        core::Json entry = core::Json::object();
        entry["plugin"] = op.plugin;
        entry["operation"] = op.operation;
        // Stays a string, so {"a":1} comes out as quoted, escaped text that a reader must parse
        // again.
        entry["args"] = op.args;
        out.push_back(std::move(entry));
    }
    return core::json::write_record(out);
}

}  // namespace lumora::test_host
