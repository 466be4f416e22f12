// AntiLoop: a middleware that stops a run when the model keeps repeating itself: the same tool call (same name
// and arguments, or the same identity key when an identity function is installed) several times in a row, or the
// same assistant text opening consecutive tool-calling steps. The call that reaches a threshold is answered with
// ToolDecision::Stop and an English message; the run then ends as Aborted with it.
//
// Thread-safety: one instance may serve many runs at once; all per-run state sits behind one mutex, keyed by run
// id. Set the configuration before sharing the instance.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "orvane/middleware.h"

namespace orvane {

class AntiLoop final : public Middleware {
public:
    using TextEquivalent = std::function<bool(std::string_view previous, std::string_view next)>;
    using ToolIdentity = std::function<std::string(std::string_view name, const core::Json& arguments)>;

    AntiLoop();

    // The same configuration with `identity` as the tool-call key.
    AntiLoop with_identity(std::shared_ptr<const ToolIdentity> identity) &&;

    std::shared_ptr<const TextEquivalent> text_equivalent;  // default: equal after trimming White_Space
    std::size_t max_identical_tool_calls = 3;               // 0: tool-call check off
    std::size_t max_identical_texts = 3;                    // 0: text check off
    std::shared_ptr<const ToolIdentity> tool_identity;

    AntiLoop(AntiLoop&& other) noexcept;

    core::Result<void> on_run_start(const RunId& run_id, std::span<const Message>, const RunOptions&) override;
    void on_event(const AgentChunk& chunk) override;
    void on_run_finish(const RunId& run_id, const StopReason&, const RunUsage&, std::span<const Message>) override;
    void on_run_error(const RunId& run_id, const AgentError&) override;
    ToolDecision before_tool_call(const RunId& run_id, const StepId& step_id, std::string_view name,
                                  const core::Json& arguments) override;

    // Runs with state right now (for tests).
    std::size_t tracked_runs() const;

private:
    struct RunLoopState {
        std::string pending_text;
        std::optional<std::pair<std::string, core::Json>> last_call;
        std::optional<std::string> last_identity;
        std::optional<std::string> last_text;
        std::size_t call_repeats = 0;
        std::size_t text_repeats = 0;
        std::optional<StepId> last_step;
    };
    void forget(const RunId& run_id);

    mutable std::mutex mutex_;  // held only for bookkeeping, never across a wait
    std::unordered_map<RunId, RunLoopState> runs_;
    std::optional<RunId> current_run_;
};

// Structural JSON equality: object key order ignored; numbers equal only within the same kind (1 is not 1.0).
bool json_structurally_equal(const core::Json& a, const core::Json& b);

}  // namespace orvane
