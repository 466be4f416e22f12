/*
 * Stops an agent run that repeats itself, either by producing the same text turn after turn or by
 * making the same tool call in a row. Events collect the text of the current step in a per-run
 * state; before_tool_call then judges that text once per step, and each call, and answers allow or
 * stop. The state is created at run start or on first use and erased when the run finishes or
 * fails. mutex_ guards the states and the current run.
 */
#include "orvane/anti_loop.h"

#include <fmt/format.h>

#include "core/text/white_space.h"

namespace orvane {

bool json_structurally_equal(const core::Json& a, const core::Json& b) {
    if (a.is_number() && b.is_number()) {
        // Three kinds: non-negative integer, negative integer, floating point; equal only within a kind.
        if (a.is_number_float() || b.is_number_float())
            return a.is_number_float() && b.is_number_float() && a.get<double>() == b.get<double>();
        // The sign is settled before the unsigned comparison: read as 64 bits unsigned, -1 would
        // equal 18446744073709551615. A 5 stored as signed equals a 5 stored as unsigned, while 5
        // and 5.0 differ.
        const bool a_negative = a.is_number_integer() && !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
        const bool b_negative = b.is_number_integer() && !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
        if (a_negative != b_negative) return false;
        if (a_negative) return a.get<std::int64_t>() == b.get<std::int64_t>();
        return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        // Lookup by key ignores member order; with equal sizes, finding each key of a in b is
        // enough.
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !json_structurally_equal(it.value(), *other)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!json_structurally_equal(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

AntiLoop::AntiLoop()
    : text_equivalent(std::make_shared<const TextEquivalent>(
          [](std::string_view previous, std::string_view next) { return core::trim(previous) == core::trim(next); })) {}

// Only the settings move; the recorded runs stay behind, so move before a run begins. The source
// loses text_equivalent, which before_tool_call dereferences, and must not judge calls afterwards.
AntiLoop::AntiLoop(AntiLoop&& other) noexcept
    : text_equivalent(std::move(other.text_equivalent)), max_identical_tool_calls(other.max_identical_tool_calls),
      max_identical_texts(other.max_identical_texts), tool_identity(std::move(other.tool_identity)) {}

AntiLoop AntiLoop::with_identity(std::shared_ptr<const ToolIdentity> identity) && {
    tool_identity = std::move(identity);
    return std::move(*this);
}

core::Result<void> AntiLoop::on_run_start(const RunId& run_id, std::span<const Message>, const RunOptions&) {
    std::lock_guard lock(mutex_);
    runs_[run_id] = RunLoopState{};
    return {};
}

void AntiLoop::on_event(const AgentChunk& chunk) {
    if (const auto* started = std::get_if<chunk::StepStarted>(&chunk)) {
        std::lock_guard lock(mutex_);
        current_run_ = started->run_id;
        // Drops text left over from a step that made no tool call, so it is not joined to this
        // step's text.
        runs_[started->run_id].pending_text.clear();
    } else if (const auto* delta = std::get_if<chunk::TextDelta>(&chunk)) {
        std::lock_guard lock(mutex_);
        // A delta is booked on the run whose step started last; once forget() has cleared that
        // run, further deltas are dropped until another step starts.
        if (!current_run_) return;
        auto it = runs_.find(*current_run_);
        if (it != runs_.end()) it->second.pending_text += delta->text;
    }
}

void AntiLoop::forget(const RunId& run_id) {
    std::lock_guard lock(mutex_);
    runs_.erase(run_id);
    if (current_run_ == run_id) current_run_.reset();
}

void AntiLoop::on_run_finish(const RunId& run_id, const StopReason&, const RunUsage&, std::span<const Message>) {
    forget(run_id);
}

void AntiLoop::on_run_error(const RunId& run_id, const AgentError&) { forget(run_id); }

std::size_t AntiLoop::tracked_runs() const {
    std::lock_guard lock(mutex_);
    return runs_.size();
}

ToolDecision AntiLoop::before_tool_call(const RunId& run_id, const StepId& step_id, std::string_view name,
                                        const core::Json& arguments) {
    // text_equivalent and tool_identity run while this lock is held, so they must not call back
    // into this object.
    std::lock_guard lock(mutex_);
    auto& state = runs_[run_id];

    // Text is judged at the first call of a step, so three calls in one step count it once.
    // Equivalent texts in three such steps give 1, 2, 3; a step without text resets the count to
    // 0.
    if (state.last_step != step_id) {
        state.last_step = step_id;
        std::string text = std::exchange(state.pending_text, {});
        if (text.empty()) {
            state.last_text.reset();
            state.text_repeats = 0;
        } else if (state.last_text && (*text_equivalent)(*state.last_text, text)) {
            ++state.text_repeats;
        } else {
            state.last_text = std::move(text);
            state.text_repeats = 1;
        }
    }
    if (max_identical_texts != 0 && state.text_repeats >= max_identical_texts)
        return ToolDecision::stop(
            fmt::format("anti-loop: assistant text repeated identically across {} turns", state.text_repeats));

    if (max_identical_tool_calls == 0) return ToolDecision::allow();

    if (tool_identity) {
        std::string key = (*tool_identity)(name, arguments);
        // The identity alone decides here: two tools whose keys agree count as the same call.
        if (state.last_identity && *state.last_identity == key) {
            ++state.call_repeats;
        } else {
            state.last_identity = key;
            state.call_repeats = 1;
        }
        if (state.call_repeats < max_identical_tool_calls) return ToolDecision::allow();
        return ToolDecision::stop(fmt::format("anti-loop: tool '{}' with identity '{}' called {} times in a row", name,
                                              key, state.call_repeats));
    }

    const bool same = state.last_call && state.last_call->first == name &&
                      json_structurally_equal(state.last_call->second, arguments);
    if (same) {
        ++state.call_repeats;
    } else {
        state.last_call.emplace(std::string(name), arguments);
        state.call_repeats = 1;
    }
    // The refused call is counted too: with a limit of 3, calls A, A, B, A count 1, 2, 1, 1 and
    // pass, while A, A, A stops at the third.
    if (state.call_repeats < max_identical_tool_calls) return ToolDecision::allow();
    return ToolDecision::stop(
        fmt::format("anti-loop: tool '{}' called {} times in a row with identical args", name, state.call_repeats));
}

}  // namespace orvane
