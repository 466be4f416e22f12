#include "host/ipc_core.h"

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/codec/hex.h"
#include "core/codec/random.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "host/capability.h"
#include "host/local_file_request.h"
#include "log/logger.h"

namespace lumora::host {

namespace {

constexpr std::string_view kModule = "host";
// The version of this platform layer, which stands where a window framework's own version would.
constexpr const char* kHostVersion = "1.0.0";

std::string not_found(std::string_view name) { return fmt::format("Command {} not found", name); }
std::string not_allowed(std::string_view name) { return fmt::format("Command {} not allowed by ACL", name); }

const core::Json* member(const core::Json& args, const char* key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const core::Json& args, const char* key) {
    const core::Json* v = member(args, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

}  // namespace

IpcReply IpcReply::success(const core::Json& value) { return success_text(core::json::write_record(value)); }

std::string IpcReply::envelope() const {
    std::string out;
    if (ok) {
        out = "{\"ok\":true,\"value\":";
        out += value.empty() ? "null" : value;
    } else {
        out = "{\"ok\":false,\"error\":";
        core::json::append_quoted(out, error);
    }
    return out + "}";
}

core::Result<core::Json> parse_request(std::string_view text) {
    if (text.size() > kMaxRequestBytes)
        return core::fail(fmt::format("the request is larger than {} MiB", kMaxRequestBytes >> 20));
    return core::json::parse_value_strict(text, kMaxRequestValues);
}

std::string make_invoke_key() { return core::hex_encode(core::random_bytes(16)); }

bool invoke_key_matches(std::string_view expected, std::string_view given) {
    if (expected.empty() || given.size() != expected.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
    return diff == 0;
}

IpcCore::IpcCore(IpcCoreOptions options, EventHub& events, CommandDispatcher& commands, PlatformOperations& platform)
    : options_(std::move(options)), events_(events), commands_(commands), platform_(platform) {}

bool IpcCore::invoke(const IpcRequest& request, ReplyFn reply) {
    if (!invoke_key_matches(options_.invoke_key, request.invoke_key)) {
        log::warn(kModule, fmt::format("Dropped a call of {} that carried a wrong invoke key", request.name));
        return false;
    }

    const bool local = request.origin == options_.local_origin;
    const bool plugin = request.name.starts_with("plugin:");
    if (plugin && !operation_granted(request.name, request.window_label, local)) {
        reply(IpcReply::failure(not_allowed(request.name)));
        return true;
    }
    if (!plugin && !local) {
        // The page of another origin has no business with the back end, whatever key it learnt.
        log::warn(kModule, fmt::format("Refused {} from a page outside the application", request.name));
        reply(IpcReply::failure(not_allowed(request.name)));
        return true;
    }
    core::Json args = core::Json::object();
    if (!request.args.empty()) {
        auto parsed = parse_request(request.args);
        if (parsed && parsed->is_null()) parsed = core::Json::object();  // no arguments
        if (!parsed || !parsed->is_object()) {
            reply(IpcReply::failure(fmt::format("invalid args for command `{}`: {}", request.name,
                                                parsed ? "expected a JSON object" : parsed.error().message())));
            return true;
        }
        args = std::move(*parsed);
    }

    // Exactly one answer, even when a handler answers and then throws; and nothing thrown leaves here, since the
    // transports call in from C callbacks (GTK, the HTTP server).
    struct Once {
        ReplyFn reply;
        std::atomic<bool> answered{false};
    };
    auto once = std::make_shared<Once>();
    once->reply = std::move(reply);
    ReplyFn answer = [once](IpcReply r) {
        if (!once->answered.exchange(true)) once->reply(std::move(r));
    };
    try {
        if (plugin) plugin_call(request, args, answer);
        else if (!commands_.dispatch_command(request.name, args, answer))
            answer(IpcReply::failure(not_found(request.name)));
    } catch (const nlohmann::json::exception& e) {
        log::warn(kModule, fmt::format("The arguments of {} did not fit: {}", request.name, e.what()));
        answer(IpcReply::failure(fmt::format("invalid args for command `{}`: {}", request.name, e.what())));
    } catch (const std::exception& e) {
        log::error(kModule, fmt::format("{} failed: {}", request.name, e.what()));
        answer(IpcReply::failure(fmt::format("Command {} failed: {}", request.name, e.what())));
    }
    return true;
}

void IpcCore::plugin_call(const IpcRequest& request, const core::Json& args, ReplyFn reply) {
    std::string_view rest = std::string_view(request.name).substr(7);
    const auto bar = rest.find('|');
    const std::string_view plugin = rest.substr(0, bar);
    const std::string_view operation = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);

    if (plugin == "event" && answer_event(operation, args, reply)) return;
    if (plugin == "app" && answer_app(operation, reply)) return;
    if (plugin == "notification") {
        // Notifications are always allowed on this desktop: the page's permission checks succeed.
        if (operation == "is_permission_granted") return reply(IpcReply::success_text("true"));
        if (operation == "request_permission" || operation == "permission_state")
            return reply(IpcReply::success_text("\"granted\""));
    }
    if (plugin == "opener" && operation == "open_url") {
        auto url = string_member(args, "url");
        if (!url) return reply(IpcReply::failure("invalid args `url` for command `open_url`: expected a string"));
        auto target = opener_url_to_open(*url);
        if (!target) return reply(IpcReply::failure("Not allowed to open url " + *url));
        core::Json forwarded = args;
        forwarded["url"] = *target;
        if (!platform_.call(plugin, operation, forwarded, reply)) reply(IpcReply::failure(not_found(request.name)));
        return;
    }
    if (plugin == "opener" && operation == "reveal_item_in_dir") {
        auto path = string_member(args, "path");
        if (!path) return reply(IpcReply::failure("invalid args `path` for command `reveal_item_in_dir`: expected a string"));
        if (options_.local_files == nullptr || !std::filesystem::path(*path).is_absolute() ||
            !options_.local_files->allows(*path))
            return reply(IpcReply::failure("Not allowed to open path " + *path));
    }
    if (!platform_.call(plugin, operation, args, reply)) reply(IpcReply::failure(not_found(request.name)));
}

bool IpcCore::answer_event(std::string_view operation, const core::Json& args, const ReplyFn& reply) {
    auto event = string_member(args, "event");
    if (operation != "listen" && operation != "unlisten" && operation != "emit" && operation != "emit_to")
        return false;
    if (!event) {
        reply(IpcReply::failure(fmt::format("invalid args `event` for command `{}`: expected a string", operation)));
        return true;
    }
    if (std::string problem = check_event_name(*event); !problem.empty()) {
        reply(IpcReply::failure(problem));
        return true;
    }
    if (operation == "listen") {
        reply(IpcReply::success(core::Json(events_.listen(*event))));
    } else if (operation == "unlisten") {
        const core::Json* id = member(args, "eventId");
        if (id != nullptr && id->is_number_unsigned()) events_.unlisten(*event, id->get<std::uint64_t>());
        reply(IpcReply::success_text("null"));
    } else {
        const core::Json* payload = member(args, "payload");
        events_.emit_from_page(*event, payload != nullptr ? *payload : core::Json());
        reply(IpcReply::success_text("null"));
    }
    return true;
}

bool IpcCore::answer_app(std::string_view operation, const ReplyFn& reply) {
    const AppContext& c = options_.context;
    if (operation == "version") reply(IpcReply::success(core::Json(c.version)));
    else if (operation == "name") reply(IpcReply::success(core::Json(c.product_name)));
    else if (operation == "identifier") reply(IpcReply::success(core::Json(c.identifier)));
    else if (operation == "framework_version") reply(IpcReply::success(core::Json(kHostVersion)));
    else return false;
    return true;
}

}  // namespace lumora::host
