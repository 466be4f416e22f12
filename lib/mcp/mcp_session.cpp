/*
 * Matches server answers to waiting callers through pending_, a table keyed by request id.
 * `request` adds an entry, sends the message and sleeps on changed_; `deliver`, called by the
 * transport, fills in the entry's outcome and wakes the sleepers. `close` (our side) and `closed`
 * (the peer's) mark the session ended and put an error into each entry that has no outcome yet. An
 * outcome is set once, under mutex_, so the first writer wins. Sends and progress callbacks run
 * without mutex_, because a transport that answers inline calls `deliver` from inside its own
 * send.
 */
#include "mcp/mcp_session.h"

#include <chrono>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/writer.h"
#include "core/text/utf8.h"

namespace lumora::mcp {

namespace {

core::Error session_error(SessionError code, std::string text) { return core::Error(code, std::move(text)); }

std::string compact(const core::Json& value) { return core::json::write_record(value); }

// A server's error text reaches logs, statuses and the agent: it is cut to a sane length.
constexpr std::size_t kMaxRemoteErrorBytes = 2048;
std::string capped_remote_text(std::string_view text) {
    const auto kept = core::cut_at_bytes(text, kMaxRemoteErrorBytes);
    std::string out(kept);
    // The mark comes on top of the limit, so a cut text ends up slightly longer than
    // kMaxRemoteErrorBytes; a text that fits is returned unmarked.
    if (kept.size() < text.size()) out += "…";
    return out;
}

// Gives nothing for an id that is no JSON integer, such as "7" in quotes or 7.0. `request` numbers
// its messages with integers, so such an id belongs to none of them.
std::optional<std::int64_t> integer_id(const core::Json& id) {
    if (id.is_number_integer()) return id.get<std::int64_t>();
    if (id.is_number_unsigned() && id.get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
        return std::int64_t(id.get<std::uint64_t>());
    return std::nullopt;
}

std::optional<double> number_of(const core::Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

}  // namespace

// Shared by the waiting `request` and the table. on_progress is set before the entry is registered
// and stays unchanged; outcome is read and written under mutex_ and is empty while the answer is
// awaited.
struct McpSession::Pending {
    ProgressFn on_progress;
    std::optional<core::Result<core::Json>> outcome;
};

McpSession::McpSession(std::unique_ptr<Transport> transport) : transport_(std::move(transport)) {}

core::Result<std::shared_ptr<McpSession>> McpSession::start(std::unique_ptr<Transport> transport) {
    // Plain new, because the constructor is private and out of make_shared's reach. The session
    // has to exist first: it is the sink the transport reports to, possibly before start returns.
    std::shared_ptr<McpSession> session(new McpSession(std::move(transport)));
    TRY(session->transport_->start(*session));
    return session;
}

// Closing here ends the transport while mutex_ and pending_ still exist. Left to member
// destruction they would go first, being declared after transport_, while its thread could still
// call in.
McpSession::~McpSession() { close(); }

void McpSession::close() {
    // A second caller, the destructor included, waits here until the first close has finished.
    std::call_once(close_once_, [this] {
        {
            std::lock_guard lock(mutex_);
            // If the peer ended the session earlier, the flag stays false and `end_reason` goes on
            // returning the transport's text after this close.
            if (!ended_) closed_by_us_ = true;
            ended_ = true;
            for (auto& [id, pending] : pending_) {
                // An answer that has already arrived is kept: its waiter checks the outcome before
                // anything else and still returns it.
                if (!pending->outcome)
                    pending->outcome = core::fail(session_error(SessionError::TransportClosed, "Transport closed"));
            }
        }
        changed_.notify_all();
        // Called with mutex_ released: closing may join the transport's reader thread, which may
        // itself be waiting for mutex_ in `deliver`.
        transport_->close();
    });
}

bool McpSession::is_cancelled() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

std::string McpSession::error_output() const { return transport_->error_output(); }

std::string McpSession::end_reason() const {
    std::lock_guard lock(mutex_);
    return closed_by_us_ ? std::string() : end_reason_;
}

void McpSession::closed(std::string_view reason) {
    {
        std::lock_guard lock(mutex_);
        // Only the first end leaves a reason; a report that comes after `close` or after an
        // earlier report changes nothing.
        if (!ended_) end_reason_ = std::string(reason);
        ended_ = true;
        for (auto& [id, pending] : pending_) {
            if (!pending->outcome)
                pending->outcome = core::fail(session_error(SessionError::TransportClosed, "Transport closed"));
        }
    }
    changed_.notify_all();
}

// Sorts a message by its members: "method" with "id" is a server's request, "method" alone a
// notification, "id" alone an answer. Malformed messages are dropped without an error, and in a
// batch a dropped item does not stop the ones after it.
void McpSession::deliver(const core::Json& message) {
    if (message.is_array()) {  // a batch
        for (const auto& item : message) deliver(item);
        return;
    }
    if (!message.is_object()) return;
    const auto method = message.find("method");
    // Tested before the id is looked up, since the server numbers its own requests: its request 3
    // must not pass for the answer to our request 3.
    if (method != message.end()) {
        if (message.contains("id")) {
            answer_server_request(message);
            return;
        }
        if (*method != "notifications/progress") return;
        const auto params = message.find("params");
        if (params == message.end() || !params->is_object()) return;
        const auto token = params->find("progressToken");
        if (token == params->end()) return;
        // The progress token is the request's own id, as set in `request`, so it leads straight to
        // the entry in pending_.
        const auto id = integer_id(*token);
        if (!id) return;
        ProgressFn callback;
        {
            std::lock_guard lock(mutex_);
            auto it = pending_.find(*id);
            // Copied under the lock and called after it, so the callback may use the session
            // itself. The copy can still be running when `request` has given up and returned, so
            // what it captures must outlive the call. Progress that comes after the outcome is
            // dropped.
            if (it != pending_.end() && !it->second->outcome) callback = it->second->on_progress;
        }
        if (!callback) return;
        ProgressUpdate update;
        update.progress = number_of(*params, "progress").value_or(0);
        update.total = number_of(*params, "total");
        if (auto text = params->find("message"); text != params->end() && text->is_string())
            update.message = text->get<std::string>();
        callback(update);
        return;
    }
    const auto id_field = message.find("id");
    if (id_field == message.end()) return;
    const auto id = integer_id(*id_field);
    if (!id) return;
    // The null is a placeholder: the branches below replace it or return. "error" wins over
    // "result" when both are present, and a message with neither leaves the request waiting.
    core::Result<core::Json> outcome = core::Json(nullptr);
    if (auto error = message.find("error"); error != message.end()) {
        // An error {"code": -32602, "message": "bad"} becomes "Mcp error: -32602: bad". A missing
        // code or message is left out, and an error that is no object is shown as JSON.
        std::string text = "Mcp error: ";
        if (error->is_object()) {
            if (auto code = error->find("code"); code != error->end() && code->is_number_integer())
                text += std::to_string(code->get<std::int64_t>()) + ": ";
            if (auto what = error->find("message"); what != error->end() && what->is_string())
                text += capped_remote_text(what->get_ref<const std::string&>());
        } else {
            text += capped_remote_text(compact(*error));
        }
        outcome = core::fail(session_error(SessionError::RemoteError, std::move(text)));
    } else if (auto result = message.find("result"); result != message.end()) {
        outcome = *result;
    } else {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(*id);
        // No entry means that the request was given up or never existed; an outcome already
        // present means a second answer or an ended session. Both are ignored.
        if (it == pending_.end() || it->second->outcome) return;
        it->second->outcome = std::move(outcome);
    }
    // All waiters share one condition variable, so all are woken: notify_one could pick a request
    // whose answer is still out and leave the right one asleep.
    changed_.notify_all();
}

// `deliver` has checked that "method" and "id" exist, so `at` finds both. The id goes back as it
// came, string or number. This runs on the thread that delivers messages, so the send's 10 seconds
// also bound how long reading can stall.
void McpSession::answer_server_request(const core::Json& message) {
    core::Json reply = core::Json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = message.at("id");
    if (message.at("method") == "ping") {
        reply["result"] = core::Json::object();
    } else {
        reply["error"] = core::Json{{"code", -32601}, {"message", "Method not found"}};
    }
    // Best effort: a peer that cannot take the answer is ending anyway.
    (void)transport_->send(compact(reply), core::CancellationToken::never(),
                           std::chrono::steady_clock::now() + std::chrono::seconds(10));
}

core::Result<core::Json> McpSession::request(std::string_view method, const std::optional<core::Json>& params,
                                             const core::CancellationToken& token, core::SteadyTime deadline,
                                             const ProgressFn& on_progress) {
    auto pending = std::make_shared<Pending>();
    pending->on_progress = on_progress;
    std::int64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        // Tested under the same lock that adds the entry: an ending session either finds the entry
        // and fails it, or is noticed here. Registration comes before the send because the answer
        // may arrive before send returns.
        if (ended_) return core::fail(session_error(SessionError::TransportClosed, "Transport closed"));
        id = ++next_id_;
        pending_.emplace(id, pending);
    }
    // For a failed send only; the waiting path below already holds the lock and erases the entry
    // itself.
    auto forget = [&] {
        std::lock_guard lock(mutex_);
        pending_.erase(id);
    };
    core::Json message = core::Json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = id;
    message["method"] = std::string(method);
    if (params || on_progress) {
        // A copy, so the token can be added without touching the caller's object; other "_meta"
        // fields stay. Request 5 with a callback and no params sends {"_meta": {"progressToken":
        // 5}}.
        core::Json body = params && params->is_object() ? *params : core::Json::object();
        if (on_progress) body["_meta"]["progressToken"] = id;
        message["params"] = std::move(body);
    }
    // Cancellation is tested first, so a request both cancelled and late reports "Cancelled".
    auto given_up = [&]() -> std::optional<core::Error> {
        if (token.is_cancelled()) return session_error(SessionError::Cancelled, "Cancelled");
        if (std::chrono::steady_clock::now() >= deadline)
            return session_error(SessionError::TimedOut, "Request timed out");
        return std::nullopt;
    };
    // Uses its own token and a 2 second limit, as the caller's are already spent. Must be called
    // without mutex_, which `notify` takes through `is_cancelled`.
    auto tell_cancelled = [&] {
        core::Json cancel = core::Json{{"requestId", id}, {"reason", "The client gave up waiting"}};
        (void)notify("notifications/cancelled", cancel, core::CancellationToken::never(),
                     std::chrono::steady_clock::now() + std::chrono::seconds(2));
    };

    auto sent = transport_->send(compact(message), token, deadline);
    if (!sent) {
        forget();
        // The cause is taken from the token and the clock, not from the transport's text: the
        // caller's own stop comes first, then an ended session, then a genuine send error.
        if (auto stop = given_up()) {
            tell_cancelled();
            return core::fail(std::move(*stop));
        }
        if (is_cancelled()) return core::fail(session_error(SessionError::TransportClosed, "Transport closed"));
        return core::fail(session_error(SessionError::SendFailed, "Transport send error: " + sent.error().message()));
    }

    // Registered before the lock is taken (and so released after it): the callback takes the lock itself.
    auto wake = token.on_cancel([this] {
        // Locking before the notify closes the gap between a waiter's token check and its wait. A
        // notify falling into that gap would be lost, and a wait without a deadline would sleep
        // on.
        std::lock_guard inner(mutex_);
        changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    const bool inline_answers = transport_->answers_inline();
    while (!pending->outcome) {
        // An inline transport has delivered everything by the time send returns, so a missing
        // outcome will not come later and waiting would be pointless.
        if (inline_answers || ended_) {
            pending->outcome = core::fail(session_error(SessionError::TransportClosed, "Transport closed"));
            break;
        }
        if (token.is_cancelled() || std::chrono::steady_clock::now() >= deadline) break;
        if (deadline == core::no_deadline()) {
            changed_.wait(lock);
        } else {
            changed_.wait_until(lock, deadline);
        }
    }
    // Still under the lock, so a late answer finds no entry. An outcome that is present is
    // returned even if the token was cancelled or the deadline passed meanwhile.
    pending_.erase(id);
    if (pending->outcome) {
        auto outcome = std::move(*pending->outcome);
        return outcome;
    }
    // Released before the next steps: a cancel callback in progress needs mutex_ to finish, and
    // `tell_cancelled` locks it again on this thread.
    lock.unlock();
    wake.reset();
    auto stop = given_up();
    tell_cancelled();
    return core::fail(stop ? std::move(*stop) : session_error(SessionError::TimedOut, "Request timed out"));
}

// Carries no id and adds no entry, so success only means that the transport took the message.
// Unlike in `request`, a cancel or time-out while sending is reported as SendFailed.
core::Result<void> McpSession::notify(std::string_view method, const std::optional<core::Json>& params,
                                      const core::CancellationToken& token, core::SteadyTime deadline) {
    if (is_cancelled()) return core::fail(session_error(SessionError::TransportClosed, "Transport closed"));
    core::Json message = core::Json::object();
    message["jsonrpc"] = "2.0";
    message["method"] = std::string(method);
    if (params) message["params"] = *params;
    auto sent = transport_->send(compact(message), token, deadline);
    if (!sent) return core::fail(session_error(SessionError::SendFailed, "Transport send error: " + sent.error().message()));
    return {};
}

core::Result<core::Json> McpSession::call_tool_raw(std::string_view tool, const std::optional<core::Json>& arguments,
                                                   const core::CancellationToken& token, core::SteadyTime deadline,
                                                   const ProgressFn& on_progress) {
    core::Json params = core::Json::object();
    params["name"] = std::string(tool);
    // Arguments that are not an object are left out of the call, not reported.
    if (arguments && arguments->is_object()) params["arguments"] = *arguments;
    auto result = TRY(request("tools/call", params, token, deadline, on_progress));
    if (!result.is_object()) return core::fail(session_error(SessionError::RemoteError, "Unexpected response type"));
    return result;
}

// A tool that ran and failed is a successful Result with is_error set; an error Result means that
// the call itself did not go through.
core::Result<tools::ExternalToolResult> McpSession::call_tool(std::string_view tool,
                                                              const std::optional<core::Json>& arguments,
                                                              const core::CancellationToken& token,
                                                              core::SteadyTime deadline) {
    auto result = TRY(call_tool_raw(tool, arguments, token, deadline));
    return to_tool_result(result);
}

// Lenient by design of its checks: without a "content" array only the flag is taken, and items of
// an unknown type are skipped. A text "a", an image and a "video" item give two entries, the text
// with "a" and the image with its kind alone.
tools::ExternalToolResult to_tool_result(const core::Json& result) {
    using Kind = tools::ExternalContent::Kind;
    tools::ExternalToolResult out;
    if (auto flag = result.find("isError"); flag != result.end() && flag->is_boolean()) out.is_error = flag->get<bool>();
    auto content = result.find("content");
    if (content == result.end() || !content->is_array()) return out;
    for (const auto& item : *content) {
        if (!item.is_object()) continue;
        const auto type = item.find("type");
        if (type == item.end() || !type->is_string()) continue;
        tools::ExternalContent entry;
        const auto& kind = type->get_ref<const std::string&>();
        if (kind == "text") {
            entry.kind = Kind::Text;
            if (auto text = item.find("text"); text != item.end() && text->is_string()) entry.text = text->get<std::string>();
        } else if (kind == "image") {
            entry.kind = Kind::Image;
        } else if (kind == "audio") {
            entry.kind = Kind::Audio;
        } else if (kind == "resource") {
            entry.kind = Kind::Resource;
        } else if (kind == "resource_link") {
            entry.kind = Kind::ResourceLink;
        } else {
            continue;
        }
        out.content.push_back(std::move(entry));
    }
    return out;
}

}  // namespace lumora::mcp
