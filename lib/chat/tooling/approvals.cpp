/*
 * Asks the user whether a tool call may run and turns the answer into an allow or a skip. The
 * middleware's callback reaches ask_user, which files the sending half of a one-shot in the
 * registry, emits the request and blocks on the receiving half until resolve answers under the
 * same id. Cancellation and time-out take the entry out again. An allow_turn answer flows back
 * through the turn set, which ask_user consults before it asks. What resolve decided stays in a
 * second map until take_decision collects it.
 */
#include "chat/tooling/approvals.h"

#include <nlohmann/json.hpp>

#include "chat/tooling/tool_consent.h"
#include "core/json/writer.h"
#include "core/text/utf8.h"
#include "tools/tool_groups.h"
#include "orvane/uuid.h"

namespace lumora::chat {

std::string_view approval_decision_text(ApprovalDecision decision) {
    switch (decision) {
        case ApprovalDecision::Reject: return "reject";
        case ApprovalDecision::AllowOnce: return "allow_once";
        case ApprovalDecision::AllowTurn: return "allow_turn";
    }
    // Reached only for a value outside the three enumerators, which then reads as a refusal.
    return "reject";
}

// Runs approval_decision_text over the three decisions, so both directions share one set of texts.
// The match is exact: "Allow_Once" gives nullopt.
std::optional<ApprovalDecision> approval_decision_from_text(std::string_view text) {
    for (auto d : {ApprovalDecision::Reject, ApprovalDecision::AllowOnce, ApprovalDecision::AllowTurn})
        if (approval_decision_text(d) == text) return d;
    return std::nullopt;
}

// The result is a key for the turn set. A fetch key joins name and address with a line break, so
// allowing one address leaves the tool's other addresses to be asked about.
std::optional<std::string> turn_allowance(std::string_view name, const core::Json& arguments) {
    if (name == kFetchTool) return std::string(name) + '\n' + fetch_address(arguments);
    if (tools::in_group(tools::SHELL_TOOLS, name) && arguments.is_object()) {
        const auto command = arguments.find("command");
        // The limit is inclusive: a command of 20,000 code points still yields the tool's name,
        // one of 20,001 yields nothing.
        if (command != arguments.end() && command->is_string() &&
            core::char_count(command->get_ref<const std::string&>()) > kCommandShownChars)
            return std::nullopt;
    }
    return std::string(name);
}

// Takes the mutex itself, so a caller must not already hold it.
bool TurnSet::contains(const std::string& name) {
    std::lock_guard lock(mutex);
    return names.contains(name);
}

void TurnSet::add(std::string name) {
    std::lock_guard lock(mutex);
    names.insert(std::move(name));
}

void ApprovalRegistry::register_approval(std::string approval_id, PendingApproval pending) {
    // Locals are destroyed in reverse order, so declaring this before the lock keeps the old
    // sender alive until the mutex is free.
    std::optional<PendingApproval> replaced;  // dropped after the lock is released
    std::lock_guard lock(mutex_);
    // try_emplace leaves its arguments unmoved when the key exists, which is why pending can still
    // be moved in the branch below.
    auto [it, inserted] = pending_.try_emplace(std::move(approval_id), std::move(pending));
    if (!inserted) {
        replaced.emplace(std::move(it->second));
        it->second = std::move(pending);
    }
}

bool ApprovalRegistry::resolve(std::string_view approval_id, ApprovalDecision decision) {
    std::optional<PendingApproval> entry;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(std::string(approval_id));
        // A second answer for the same id ends here and leaves the recorded decision as it was.
        if (it == pending_.end()) return false;
        entry.emplace(std::move(it->second));
        pending_.erase(it);
        // Lowered before it is recorded, so take_decision reports what took effect and the add
        // below never dereferences an empty allowance.
        if (decision == ApprovalDecision::AllowTurn && !entry->turn_allowance) decision = ApprovalDecision::AllowOnce;
        // Recorded before the send, so a waiter that has woken can already find its decision.
        decided_[std::string(approval_id)] = decision;
    }
    // The allowance joins the turn set before the waiter wakes, so its next call of the tool already finds it.
    if (decision == ApprovalDecision::AllowTurn && entry->turn_allowed_tools)
        entry->turn_allowed_tools->add(std::move(*entry->turn_allowance));
    (void)entry->responder.send(decision != ApprovalDecision::Reject);  // a waiter that gave up is ignored
    return true;
}

void ApprovalRegistry::cancel(std::string_view approval_id) {
    std::optional<PendingApproval> entry;
    std::lock_guard lock(mutex_);
    auto it = pending_.find(std::string(approval_id));
    // Finding nothing is normal, since resolve may have removed the entry first.
    if (it == pending_.end()) return;
    entry.emplace(std::move(it->second));
    pending_.erase(it);
}

std::optional<ApprovalDecision> ApprovalRegistry::take_decision(std::string_view approval_id) {
    std::lock_guard lock(mutex_);
    auto it = decided_.find(std::string(approval_id));
    if (it == decided_.end()) return std::nullopt;
    const ApprovalDecision decision = it->second;
    // Reading consumes the record; without the erase the map would keep an entry for each answered
    // call.
    decided_.erase(it);
    return decision;
}

std::size_t ApprovalRegistry::pending_count() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

namespace {

// Held by the gate's callback through a shared pointer and used by its calls together. turn_set is
// not null once confirmation_gate has returned.
struct GateState {
    std::shared_ptr<ApprovalRegistry> approvals;
    std::shared_ptr<ToolEventSink> stream;
    core::CancellationToken cancel;
    std::shared_ptr<TurnSet> turn_set;
    std::chrono::nanoseconds timeout;
    orvane::Runtime runtime;
    std::function<bool(std::string_view, const core::Json&)> asks;
};

orvane::ToolDecision skip(std::string_view reason) { return orvane::ToolDecision::skip(std::string(reason)); }

orvane::ToolDecision ask_user(const GateState& gate, std::string name, const core::Json& arguments) {
    std::optional<std::string> allowance = turn_allowance(name, arguments);
    // A hit returns before anything is registered or sent.
    if (allowance && gate.turn_set->contains(*allowance)) return orvane::ToolDecision::allow();

    std::string approval_id = orvane::Uuid::random().to_string();
    auto [responder, answer] = core::OneShot<bool>::create();
    // Must precede the event: an answer arriving before the entry exists would make resolve return
    // false and be lost.
    gate.approvals->register_approval(approval_id,
                                      PendingApproval{std::move(allowance), gate.turn_set, std::move(responder)});

    ApprovalRequestEvent request{approval_id, name, core::json::write_sorted(arguments), 0};
    if (!gate.stream || !gate.stream->approval_requested(std::move(request))) {
        gate.approvals->cancel(approval_id);
        return skip(kApprovalChannelClosed);
    }

    // One token wakes the wait for both the run's cancellation and the deadline.
    core::CancellationToken wake = gate.cancel.child();
    // The deadline acts on the child token only, so gate.cancel still tells a cancelled run from
    // an expired wait.
    auto timer = orvane::DeadlineTimer::start(*gate.runtime.executor, *gate.runtime.clock,
                                              orvane::deadline_after(*gate.runtime.clock, gate.timeout), wake);
    if (!timer) {  // no thread for the timer: a wait without a limit could hang the run for good
        gate.approvals->cancel(approval_id);
        return skip(kApprovalTimedOut);
    }
    auto outcome = answer.recv(wake);
    // Read before the reset below, which destroys the timer.
    const bool timed_out = (*timer)->fired();
    timer->reset();

    // Tests the run's token before looking at the outcome, so a "yes" that arrives together with a
    // cancellation still ends in a skip.
    if (gate.cancel.is_cancelled()) {
        gate.approvals->cancel(approval_id);
        return skip(kApprovalCancelled);
    }
    if (timed_out) {
        gate.approvals->cancel(approval_id);
        return skip(kApprovalTimedOut);
    }
    if (!outcome) return skip(kApprovalClosedWithoutAnswer);  // the entry was dropped without an answer
    return *outcome ? orvane::ToolDecision::allow() : skip(kApprovalRejected);
}

}  // namespace

std::shared_ptr<orvane::Middleware> confirmation_gate(ConfirmationGateParts parts) {
    auto state = std::make_shared<GateState>(GateState{std::move(parts.approvals), std::move(parts.stream),
                                                       std::move(parts.cancel), std::move(parts.turn_set),
                                                       parts.timeout, std::move(parts.runtime),
                                                       std::move(parts.asks)});
    // Without a set from the caller, an allow_turn answer holds for calls through this gate alone.
    if (!state->turn_set) state->turn_set = std::make_shared<TurnSet>();
    auto decide = std::make_shared<const orvane::ToolCallGate::Decide>(
        [state](std::string name, core::Json arguments) {
            // Consulted first, so an exempt call runs even when there is no registry to ask
            // through.
            if (state->asks && !state->asks(name, arguments)) return orvane::ToolDecision::allow();
            if (!state->approvals) return skip(kApprovalChannelClosed);
            return ask_user(*state, std::move(name), arguments);
        });
    // confirm_tools is still intact here, because only other members were moved out of parts.
    std::unordered_set<std::string> names(parts.confirm_tools.begin(), parts.confirm_tools.end());
    return std::make_shared<orvane::ToolCallGate>(std::move(decide), std::move(names));
}

}  // namespace lumora::chat
