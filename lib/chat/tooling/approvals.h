// Tool approvals: the process-wide ApprovalRegistry that matches the user's answers to waiting tool calls, and
// the confirmation gate, a ToolCallGate that asks the user before a tool of the run's confirm list runs.
//
// The gate registers a pending approval, puts an ApprovalRequestEvent on the run's chat stream and waits for the
// first of: the run's cancellation, the time-out (300 s by default, counted from the request), the answer. When
// several are ready together they win in that order. "allow_turn" puts the call's turn allowance (the tool's name,
// a fetch's address) into the run's turn set, which every gate of the run (main agent and sub-agents) shares, so
// that is not asked again in that run; a call the approval card cannot show whole has no turn allowance: it is
// always asked, and "allow_turn" allows it once.
//
// Thread-safety: the registry and the turn set are guarded by their own mutexes, each held only while one entry
// is looked up, inserted or removed, never across the wait. Any number of runs and waiting calls may share them.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "chat/tooling/chat_events.h"
#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/one_shot.h"
#include "orvane/middleware.h"
#include "orvane/runtime.h"

namespace lumora::chat {

enum class ApprovalDecision { Reject, AllowOnce, AllowTurn };

// "reject", "allow_once", "allow_turn".
std::string_view approval_decision_text(ApprovalDecision decision);
// The decision of a wire text; nullopt for any other text.
std::optional<ApprovalDecision> approval_decision_from_text(std::string_view text);

// The tools the user allowed for the rest of one run.
struct TurnSet {
    std::mutex mutex;
    std::unordered_set<std::string> names;

    bool contains(const std::string& name);
    void add(std::string name);
};

// The longest shell command the approval card shows whole (the page draws this many characters of a command and
// cuts a longer one). Characters are code points, as the page counts them.
inline constexpr std::size_t kCommandShownChars = 20'000;

// What "allow_turn" on this call allows for the rest of the run: the tool's name; for a fetch, its one address, not
// every address a later call may name; nullopt for a shell command longer than kCommandShownChars, which the user
// could not read whole and so cannot allow beyond this one call.
std::optional<std::string> turn_allowance(std::string_view name, const core::Json& arguments);

struct PendingApproval {
    std::optional<std::string> turn_allowance;  // what "allow_turn" adds to the turn set; nullopt: it allows once
    std::shared_ptr<TurnSet> turn_allowed_tools;
    core::OneShot<bool>::Sender responder;  // true: the tool may run
};

class ApprovalRegistry {
public:
    // Stores the entry; an entry already under `approval_id` is replaced (its waiter sees a closed answer).
    void register_approval(std::string approval_id, PendingApproval pending);
    // Removes the entry and answers its waiter; false when no such approval is pending.
    bool resolve(std::string_view approval_id, ApprovalDecision decision);
    // Removes the entry, if present, without an answer.
    void cancel(std::string_view approval_id);
    // The decision `resolve` delivered for `approval_id`, removed as it is read (the turn that asked keeps it with
    // its stored answer): an "allow_turn" of a call without a turn allowance reads as the "allow_once" it was;
    // nullopt when none was delivered or it was taken already.
    std::optional<ApprovalDecision> take_decision(std::string_view approval_id);

    std::size_t pending_count() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, PendingApproval> pending_;
    std::unordered_map<std::string, ApprovalDecision> decided_;
};

// Refusal reasons of the gate (the model reads them after "Tool skipped: ").
inline constexpr std::string_view kApprovalChannelClosed =
    "El canal de respuesta al frontend está cerrado; no se puede solicitar confirmación.";
inline constexpr std::string_view kApprovalCancelled = "Operación cancelada por el usuario.";
inline constexpr std::string_view kApprovalTimedOut = "Tiempo de espera agotado para la confirmación del usuario.";
inline constexpr std::string_view kApprovalRejected = "El usuario rechazó esta operación.";
inline constexpr std::string_view kApprovalClosedWithoutAnswer = "La confirmación se cerró sin respuesta.";

inline constexpr std::chrono::seconds kApprovalTimeout{300};

struct ConfirmationGateParts {
    std::vector<std::string> confirm_tools;
    std::shared_ptr<ApprovalRegistry> approvals;
    std::shared_ptr<ToolEventSink> stream;  // the run's chat stream
    core::CancellationToken cancel;         // the run's cancellation
    std::shared_ptr<TurnSet> turn_set;      // one per run, shared by all its gates
    std::chrono::nanoseconds timeout = kApprovalTimeout;
    orvane::Runtime runtime = orvane::Runtime::standard();  // where the timer runs and which clock it reads
    // When set, a call of a confirm tool for which it answers false runs without a request.
    std::function<bool(std::string_view name, const core::Json& arguments)> asks;
};

// The gate as a middleware; tools outside `confirm_tools` pass without a request. Cannot fail.
std::shared_ptr<orvane::Middleware> confirmation_gate(ConfirmationGateParts parts);

}  // namespace lumora::chat
