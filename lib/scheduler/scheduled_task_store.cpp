/*
 * Keeps scheduled prompts as rows of the scheduled_tasks table and decides when each is next due.
 * Creating a task computes its first next_run, get_due_tasks selects enabled rows whose next_run
 * has been reached, and the record methods store a run's outcome together with a new next_run,
 * which is what takes the task off the due list. Database work usually sits in a small lambda or
 * helper, so its errors leave through one place that adds an error code and a message. Failures
 * add up in consecutive_errors until the task is disabled; a success or enabling the task resets
 * the count.
 */
#include "scheduler/scheduled_task_store.h"

#include <fmt/format.h>

#include "core/json/json_value.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/codec/random.h"
#include "core/text/time_format.h"
#include "log/logger.h"
#include "scheduler/next_run.h"
#include "store/db_pool.h"

namespace lumora::scheduler {

namespace {

constexpr std::string_view kModule = "cron_scheduler";

// The column order is a contract with `task_from_row`, which reads by position: adding or moving a
// column means changing both, and the count of 13 checked there. The text ends after the table
// name so that callers can append their own WHERE and ORDER BY.
constexpr std::string_view kSelectColumns =
    "SELECT id, name, enabled, schedule_expr, schedule_tz, prompt, thread_id, generation_config, next_run, last_run, "
    "last_status, consecutive_errors, created_at FROM scheduled_tasks";

// The operation's message goes outermost and the database error becomes its cause, so a caller
// that shows just message() reports "Failed to list scheduled tasks" without the underlying
// detail.
core::Error with_cause(ScheduledTaskError code, std::string_view message, core::Error cause) {
    return core::Error(code, std::string(message)).with_cause(std::move(cause));
}

core::Error not_found(const std::string& id) {
    return core::Error(ScheduledTaskError::NotFound, fmt::format("Task not found: {}", id));
}

// Column decoders by position; a value of the wrong kind is a decoding error.
core::Result<std::string> text_at(const store::Row& row, std::size_t i) {
    if (const auto* text = std::get_if<std::string>(&row.at(i))) return *text;
    return core::fail(fmt::format("column {} is not text", i));
}
// NULL is a valid empty value here, while a non-NULL value of another type still fails through
// `text_at`.
core::Result<std::optional<std::string>> optional_text_at(const store::Row& row, std::size_t i) {
    if (std::holds_alternative<std::monostate>(row.at(i))) return std::optional<std::string>();
    return std::optional<std::string>(TRY(text_at(row, i)));
}
core::Result<std::int64_t> integer_at(const store::Row& row, std::size_t i) {
    if (const auto* value = std::get_if<std::int64_t>(&row.at(i))) return *value;
    return core::fail(fmt::format("column {} is not an integer", i));
}
core::Result<std::optional<std::int64_t>> optional_integer_at(const store::Row& row, std::size_t i) {
    if (std::holds_alternative<std::monostate>(row.at(i))) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(TRY(integer_at(row, i)));
}

// Stored settings that are not JSON read as absent rather than failing the whole row.
std::optional<std::string> compact_json(const std::optional<std::string>& text) {
    // Absent and unparsable text both end as nullopt. Valid text is parsed and written again, so
    // callers get the writer's form, not the stored spelling.
    if (!text) return std::nullopt;
    auto parsed = core::json::parse_value(*text);
    if (!parsed) return std::nullopt;
    return core::json::write_record(*parsed);
}

core::Result<ScheduledTask> task_from_row(const store::Row& row) {
    // Stops a select list that has gained or lost columns before the fixed positions below are
    // read. It cannot notice two columns that swapped places.
    if (row.size() != 13) return core::fail("unexpected column count");
    ScheduledTask task;
    task.id = TRY(text_at(row, 0));
    task.name = TRY(optional_text_at(row, 1));
    // Any non-zero integer counts as enabled.
    task.enabled = TRY(integer_at(row, 2)) != 0;
    task.schedule_expr = TRY(text_at(row, 3));
    task.schedule_tz = TRY(text_at(row, 4));
    task.prompt = TRY(text_at(row, 5));
    task.thread_id = TRY(optional_integer_at(row, 6));
    task.generation_config = compact_json(TRY(optional_text_at(row, 7)));
    task.next_run = TRY(text_at(row, 8));
    task.last_run = TRY(optional_text_at(row, 9));
    task.last_status = TRY(optional_text_at(row, 10));
    const std::int64_t errors = TRY(integer_at(row, 11));
    // Checked before the narrowing cast, which would otherwise change the value silently:
    // 4294967296 would turn into 0 and look like a task without failures.
    if (errors < INT32_MIN || errors > INT32_MAX) return core::fail("consecutive_errors out of range");
    task.consecutive_errors = static_cast<std::int32_t>(errors);
    task.created_at = TRY(text_at(row, 12));
    return task;
}

// What recording an outcome needs from the row: the two inputs of compute_next_run and the failure
// count, which stays 0 when it was not asked for.
struct StoredSchedule {
    std::string expr;
    std::string tz;
    std::int32_t consecutive_errors = 0;
};

// The schedule columns of one task (and its failure count when `with_count`); a failed read carries `context`.
core::Result<StoredSchedule> read_schedule(store::DbPool& pool, const std::string& id, bool with_count,
                                           ScheduledTaskError code, std::string_view context) {
    // Keeps three results apart: a failed Result is a database or decoding error, an empty
    // optional means there is no such row, and a value is the schedule. TRY returns from this
    // lambda and not from the function, which lets the code below wrap the first kind with `code`
    // and `context` and report the second as not found.
    auto stored = [&]() -> core::Result<std::optional<StoredSchedule>> {
        auto connection = TRY(pool.acquire());
        auto row = TRY(connection->fetch_optional(
            with_count ? "SELECT schedule_expr, schedule_tz, consecutive_errors FROM scheduled_tasks WHERE id = ?"
                       : "SELECT schedule_expr, schedule_tz FROM scheduled_tasks WHERE id = ?",
            {id}));
        if (!row) return std::optional<StoredSchedule>();
        StoredSchedule out;
        out.expr = TRY(text_at(*row, 0));
        out.tz = TRY(text_at(*row, 1));
        if (with_count) {
            // Column 2 exists in the longer query alone, so this read has to stay under the same
            // condition that chose the query.
            const std::int64_t count = TRY(integer_at(*row, 2));
            if (count < INT32_MIN || count > INT32_MAX) return core::fail("consecutive_errors out of range");
            out.consecutive_errors = static_cast<std::int32_t>(count);
        }
        return std::optional<StoredSchedule>(std::move(out));
    }();
    if (!stored) return core::fail(with_cause(code, context, stored.error()));
    if (!*stored) return core::fail(not_found(id));
    return std::move(**stored);
}

// Runs one write statement; a failure carries `context`.
core::Result<void> write(store::DbPool& pool, std::string_view sql, store::Connection::Params params,
                         ScheduledTaskError code, std::string_view context) {
    // The result covers the statement's success, not the number of rows it changed. The record
    // methods learn about an unknown id earlier, from `read_schedule`.
    auto written = [&]() -> core::Result<void> {
        auto connection = TRY(pool.acquire());
        TRY(connection->execute(sql, params));
        return {};
    }();
    if (!written) return core::fail(with_cause(code, context, written.error()));
    return {};
}

}  // namespace

core::Json scheduled_task_json(const ScheduledTask& task) {
    core::Json out = core::Json::object();
    out["id"] = task.id;
    out["name"] = core::json_or_null(task.name);
    out["enabled"] = task.enabled;
    out["schedule_expr"] = task.schedule_expr;
    out["schedule_tz"] = task.schedule_tz;
    out["prompt"] = task.prompt;
    out["thread_id"] = core::json_or_null(task.thread_id);
    // The settings are held as text but go out as a nested JSON value, so they are parsed here.
    // Without settings, or with text that does not parse, the key is still present and null.
    core::Json config = nullptr;
    if (task.generation_config) {
        if (auto parsed = core::json::parse_value(*task.generation_config)) config = std::move(*parsed);
    }
    out["generation_config"] = std::move(config);
    out["next_run"] = task.next_run;
    out["last_run"] = core::json_or_null(task.last_run);
    out["last_status"] = core::json_or_null(task.last_status);
    out["consecutive_errors"] = task.consecutive_errors;
    out["created_at"] = task.created_at;
    return out;
}

ScheduledTaskStore::ScheduledTaskStore(std::shared_ptr<store::DbPool> pool, const core::Clock& clock)
    : pool_(std::move(pool)), clock_(clock) {}

core::Result<ScheduledTask> ScheduledTaskStore::create_scheduled_task(
    std::optional<std::string> name, const std::string& schedule_expr, const std::string& schedule_tz,
    const std::string& prompt, std::optional<std::int64_t> thread_id, const core::Json* generation_config) {
    ScheduledTask task;
    task.id = core::uuid_v4();
    // Runs before a connection is taken, so an expression or zone that cannot be scheduled returns
    // compute_next_run's own error, without CreateFailed around it, and no row is written.
    task.next_run = TRY(compute_next_run(schedule_expr, schedule_tz, clock_));
    task.created_at = core::format_rfc3339(clock_.system_now(), core::SecondsDigits::Auto, false);
    // A null pointer and a JSON null both mean "no settings" and leave the column NULL, instead of
    // storing the text "null".
    if (generation_config != nullptr && !generation_config->is_null()) {
        task.generation_config = core::json::write_record(*generation_config);
    }
    task.name = std::move(name);
    task.schedule_expr = schedule_expr;
    task.schedule_tz = schedule_tz;
    task.prompt = prompt;
    task.thread_id = thread_id;
    auto inserted = [&]() -> core::Result<void> {
        auto connection = TRY(pool_->acquire());
        // A new task is enabled by the literal 1, so there are ten columns but nine parameters.
        // last_run, last_status and consecutive_errors are not named and take the table's
        // defaults.
        TRY(connection->execute(
            "INSERT INTO scheduled_tasks (id, name, enabled, schedule_expr, schedule_tz, prompt, thread_id, "
            "generation_config, next_run, created_at) VALUES (?, ?, 1, ?, ?, ?, ?, ?, ?, ?)",
            {task.id, task.name, task.schedule_expr, task.schedule_tz, task.prompt, task.thread_id,
             task.generation_config, task.next_run, task.created_at}));
        return {};
    }();
    if (!inserted) {
        return core::fail(with_cause(ScheduledTaskError::CreateFailed, "Failed to create scheduled task",
                                     inserted.error()));
    }
    log::info(kModule, fmt::format("Created task '{}' with schedule '{}'", task.id, task.schedule_expr));
    // This is the struct filled in above, not a row read back, so enabled and the run history in
    // it are the initial values of ScheduledTask.
    return task;
}

core::Result<std::vector<ScheduledTask>> ScheduledTaskStore::list_scheduled_tasks() {
    auto listed = [&]() -> core::Result<std::vector<ScheduledTask>> {
        auto connection = TRY(pool_->acquire());
        const auto rows = TRY(connection->fetch_all(fmt::format("{} ORDER BY next_run ASC", kSelectColumns)));
        std::vector<ScheduledTask> tasks;
        tasks.reserve(rows.size());
        // One row that cannot be decoded fails the whole list with ListFailed; rows are not
        // skipped.
        for (const auto& row : rows) tasks.push_back(TRY(task_from_row(row)));
        return tasks;
    }();
    if (!listed) {
        return core::fail(with_cause(ScheduledTaskError::ListFailed, "Failed to list scheduled tasks", listed.error()));
    }
    return listed;
}

core::Result<ScheduledTask> ScheduledTaskStore::update_scheduled_task(const std::string& id,
                                                                      std::optional<std::string> name,
                                                                      const std::string& schedule_expr,
                                                                      const std::string& prompt) {
    // The first read shows whether the task exists and supplies the old expression, which decides
    // whether next_run must change, and the zone, which an update cannot alter.
    auto stored = [&]() -> core::Result<std::optional<store::Row>> {
        auto connection = TRY(pool_->acquire());
        return connection->fetch_optional("SELECT schedule_expr, schedule_tz FROM scheduled_tasks WHERE id = ?", {id});
    }();
    if (!stored) {
        return core::fail(
            with_cause(ScheduledTaskError::FetchForUpdate, "Failed to fetch task for update", stored.error()));
    }
    if (!*stored) return core::fail(not_found(id));
    auto stored_expr = text_at(**stored, 0);
    auto stored_tz = text_at(**stored, 1);
    if (!stored_expr || !stored_tz) {
        return core::fail(with_cause(ScheduledTaskError::FetchForUpdate, "Failed to fetch task for update",
                                     stored_expr ? stored_tz.error() : stored_expr.error()));
    }

    std::string next_run;
    // The expressions are compared as text, so even an extra space counts as a new schedule and
    // has next_run computed again from the current time.
    if (schedule_expr != *stored_expr) {
        next_run = TRY(compute_next_run(schedule_expr, *stored_tz, clock_));
    } else {
        // When just the name or prompt was edited, the stored next_run is kept: computing it again
        // would move a task that is already due to a later slot, and that run would be lost.
        auto kept = [&]() -> core::Result<std::string> {
            auto connection = TRY(pool_->acquire());
            auto row = TRY(connection->fetch_one("SELECT next_run FROM scheduled_tasks WHERE id = ?", {id}));
            return text_at(row, 0);
        }();
        if (!kept) {
            return core::fail(with_cause(ScheduledTaskError::FetchNextRun, "Failed to fetch next_run", kept.error()));
        }
        next_run = std::move(*kept);
    }

    auto updated = [&]() -> core::Result<void> {
        auto connection = TRY(pool_->acquire());
        // The name is replaced as given, so nullopt clears a stored one. enabled,
        // consecutive_errors and the last run's columns are left out: editing a task neither
        // re-enables it nor forgets its failures.
        TRY(connection->execute(
            "UPDATE scheduled_tasks SET name = ?, schedule_expr = ?, prompt = ?, next_run = ? WHERE id = ?",
            {name, schedule_expr, prompt, next_run, id}));
        return {};
    }();
    if (!updated) {
        return core::fail(
            with_cause(ScheduledTaskError::UpdateFailed, "Failed to update scheduled task", updated.error()));
    }
    log::info(kModule, fmt::format("Updated task '{}' with schedule '{}'", id, schedule_expr));

    // The caller gets the complete row, including columns this update did not touch, such as
    // thread_id and last_status, so it is read again after the write.
    auto read_back = [&]() -> core::Result<ScheduledTask> {
        auto connection = TRY(pool_->acquire());
        auto row = TRY(connection->fetch_one(fmt::format("{} WHERE id = ?", kSelectColumns), {id}));
        return task_from_row(row);
    }();
    if (!read_back) {
        return core::fail(
            with_cause(ScheduledTaskError::FetchUpdated, "Failed to fetch updated task", read_back.error()));
    }
    return read_back;
}

core::Result<void> ScheduledTaskStore::delete_scheduled_task(const std::string& id) {
    auto deleted = [&]() -> core::Result<store::Execution> {
        auto connection = TRY(pool_->acquire());
        return connection->execute("DELETE FROM scheduled_tasks WHERE id = ?", {id});
    }();
    if (!deleted) {
        return core::fail(
            with_cause(ScheduledTaskError::DeleteFailed, "Failed to delete scheduled task", deleted.error()));
    }
    // The DELETE itself succeeds for an unknown id; the row count is what tells that case from a
    // real deletion.
    if (deleted->rows_affected == 0) return core::fail(not_found(id));
    log::info(kModule, fmt::format("Deleted task '{}'", id));
    return {};
}

core::Result<void> ScheduledTaskStore::set_scheduled_task_enabled(const std::string& id, bool enabled) {
    if (enabled) {
        auto stored = [&]() -> core::Result<std::optional<store::Row>> {
            auto connection = TRY(pool_->acquire());
            return connection->fetch_optional("SELECT schedule_expr, schedule_tz FROM scheduled_tasks WHERE id = ?",
                                              {id});
        }();
        if (!stored) {
            return core::fail(with_cause(ScheduledTaskError::FetchFailed, "Failed to fetch task", stored.error()));
        }
        if (!*stored) return core::fail(not_found(id));
        auto expr = text_at(**stored, 0);
        auto tz = text_at(**stored, 1);
        if (!expr || !tz) {
            return core::fail(with_cause(ScheduledTaskError::FetchFailed, "Failed to fetch task",
                                         expr ? tz.error() : expr.error()));
        }
        // A paused task may hold a next_run that passed long ago. Computing it from the current
        // time before setting enabled keeps the task from becoming due the moment it is switched
        // on. If the schedule cannot be computed, the task stays as it was.
        const std::string next_run = TRY(compute_next_run(*expr, *tz, clock_));
        auto written = [&]() -> core::Result<void> {
            auto connection = TRY(pool_->acquire());
            // The failure count is cleared together with enabling. After an automatic disable it
            // stands at the limit, so without the reset the next single failure would disable the
            // task again.
            TRY(connection->execute(
                "UPDATE scheduled_tasks SET enabled = 1, consecutive_errors = 0, next_run = ? WHERE id = ?",
                {next_run, id}));
            return {};
        }();
        if (!written) {
            return core::fail(with_cause(ScheduledTaskError::EnableFailed, "Failed to enable task", written.error()));
        }
    } else {
        auto written = [&]() -> core::Result<void> {
            auto connection = TRY(pool_->acquire());
            // Pausing changes the flag alone: next_run and the failure count keep their values
            // until the task is enabled, which replaces both.
            TRY(connection->execute("UPDATE scheduled_tasks SET enabled = 0 WHERE id = ?", {id}));
            return {};
        }();
        if (!written) {
            return core::fail(
                with_cause(ScheduledTaskError::DisableFailed, "Failed to disable task", written.error()));
        }
    }
    log::info(kModule, fmt::format("Task '{}' enabled={}", id, enabled ? "true" : "false"));
    return {};
}

core::Result<std::vector<ScheduledTask>> ScheduledTaskStore::get_due_tasks(const std::string& now_text) {
    auto due = [&]() -> core::Result<std::vector<ScheduledTask>> {
        auto connection = TRY(pool_->acquire());
        // next_run is stored as text and compared as text, so `now_text` must use the same layout
        // and UTC offset as the stored values for the order to match time. The bound is inclusive,
        // and the longest overdue task comes first.
        const auto rows = TRY(connection->fetch_all(
            fmt::format("{} WHERE enabled = 1 AND next_run <= ? ORDER BY next_run ASC", kSelectColumns), {now_text}));
        std::vector<ScheduledTask> tasks;
        tasks.reserve(rows.size());
        for (const auto& row : rows) tasks.push_back(TRY(task_from_row(row)));
        return tasks;
    }();
    if (!due) return core::fail(with_cause(ScheduledTaskError::FetchDue, "Failed to fetch due tasks", due.error()));
    return due;
}

core::Result<void> ScheduledTaskStore::record_task_failure(const std::string& id, const std::string& message) {
    // The count is requested because the new one builds on it. An unknown id ends here with not
    // found, before anything is written.
    const auto stored = TRY(read_schedule(*pool_, id, true, ScheduledTaskError::FetchForFailure,
                                          "Failed to fetch task for failure recording"));
    // Computed from the time of recording, not from the slot that was due, so slots that passed
    // during a long run are not made up for. If this fails, the row keeps its old next_run and the
    // task remains due.
    const std::string next_run = TRY(compute_next_run(stored.expr, stored.tz, clock_));
    const std::string last_run = core::format_rfc3339(clock_.system_now(), core::SecondsDigits::Auto, false);
    // The count stops at INT32_MAX, since adding one there would be signed overflow, which is
    // undefined.
    const std::int32_t count = stored.consecutive_errors == INT32_MAX ? INT32_MAX : stored.consecutive_errors + 1;
    const std::string status = fmt::format("error: {}", message);
    // The new count is tested, so the failure that reaches the limit is the one that disables. If
    // the limit were 3, stored counts 0 and 1 would become 1 and 2 and leave the task enabled,
    // while 2 would become 3 and disable it.
    const bool disable = count >= kAutoDisableAfterFailures;
    // Both statements take the same five parameters in the same order, so a change to one must be
    // made to the other. Below the limit `enabled` is not written at all, so a task that was
    // paused during its run stays paused. next_run is stored even when disabling.
    TRY(write(*pool_,
              disable ? "UPDATE scheduled_tasks SET last_run = ?, last_status = ?, consecutive_errors = ?, enabled = 0, "
                        "next_run = ? WHERE id = ?"
                      : "UPDATE scheduled_tasks SET last_run = ?, last_status = ?, consecutive_errors = ?, next_run = ? "
                        "WHERE id = ?",
              {last_run, status, std::int64_t(count), next_run, id}, ScheduledTaskError::RecordFailure,
              "Failed to record task failure"));
    if (disable) {
        log::warn(kModule, fmt::format("Task '{}' auto-disabled after {} consecutive failures", id, count));
    } else {
        log::error(kModule,
                   fmt::format("Task '{}' failed ({}/{}): {}", id, count, kAutoDisableAfterFailures, message));
    }
    return {};
}

core::Result<void> ScheduledTaskStore::record_task_success(const std::string& id) {
    // The old count is not needed, as success sets it to 0 whatever it was. Failures therefore
    // disable a task when they come without a success between them, not by their total.
    const auto stored = TRY(read_schedule(*pool_, id, false, ScheduledTaskError::FetchForSuccess,
                                          "Failed to fetch task for success recording"));
    const std::string next_run = TRY(compute_next_run(stored.expr, stored.tz, clock_));
    const std::string last_run = core::format_rfc3339(clock_.system_now(), core::SecondsDigits::Auto, false);
    // Like the failure path, this leaves `enabled` alone, so finishing a run does not resume a
    // task that was paused in the meantime.
    return write(*pool_,
                 "UPDATE scheduled_tasks SET last_run = ?, last_status = 'success', consecutive_errors = 0, "
                 "next_run = ? WHERE id = ?",
                 {last_run, next_run, id}, ScheduledTaskError::RecordSuccess, "Failed to record task success");
}

core::Result<void> ScheduledTaskStore::record_task_skip(const std::string& id, const std::string& reason) {
    const auto stored = TRY(read_schedule(*pool_, id, false, ScheduledTaskError::FetchForSkip,
                                          "Failed to fetch task for skip rescheduling"));
    const std::string next_run = TRY(compute_next_run(stored.expr, stored.tz, clock_));
    const std::string status = fmt::format("skipped: {}", reason);
    // A skip moves the task to its next slot but is not a run: last_run keeps the time of the last
    // recorded one, and consecutive_errors is neither raised nor reset. Two failures, a skip and
    // another failure thus count as three in a row.
    TRY(write(*pool_, "UPDATE scheduled_tasks SET last_status = ?, next_run = ? WHERE id = ?", {status, next_run, id},
              ScheduledTaskError::RecordSkip, "Failed to record task skip"));
    log::info(kModule, fmt::format("Task '{}' skipped: {} (next_run = {})", id, reason, next_run));
    return {};
}

core::Result<void> ScheduledTaskStore::set_thread_id(const std::string& id, std::int64_t thread_id) {
    // Errors are passed on as the pool or connection gave them, without a ScheduledTaskError code
    // around them. Just the thread link changes; the schedule and the recorded outcome stay as
    // they are.
    auto connection = TRY(pool_->acquire());
    TRY(connection->execute("UPDATE scheduled_tasks SET thread_id = ? WHERE id = ?", {thread_id, id}));
    return {};
}

}  // namespace lumora::scheduler
