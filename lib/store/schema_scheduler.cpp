// Step 6 of the schema set-up: the integration sync scheduler's state row and the scheduled prompts.
#include "log/logger.h"
#include "store/schema_steps.h"

namespace lumora::store {

// Both statements leave an existing table as it is, so the step can run at every start without
// touching stored rows, and a changed default below affects new databases only.
core::Result<void> create_scheduler_tables(Connection& c) {
    using schema_detail::create_table_statement;
    using schema_detail::fatal;
    // The primary key and the CHECK together hold the table to one row: id 2 fails the CHECK and a
    // second id 1 is a duplicate. A writer therefore has to update or replace the row.
    TRY(fatal(c, create_table_statement("scheduler_state", {
                                                               "id INTEGER PRIMARY KEY CHECK (id = 1)",
                                                               "state_json TEXT NOT NULL",
                                                               "updated_at TEXT NOT NULL",
                                                           })));
    // An insert must give schedule_expr, prompt, next_run and created_at; a task that sets nothing
    // else but its id starts enabled, with 0 consecutive errors and NULL last_run and last_status.
    // The time zone default applies only when the column is omitted, as an explicit NULL breaks
    // NOT NULL.
    TRY(fatal(c,
              create_table_statement("scheduled_tasks", {
                                                            "id TEXT PRIMARY KEY",
                                                            "name TEXT",
                                                            "enabled INTEGER NOT NULL DEFAULT 1",
                                                            "schedule_expr TEXT NOT NULL",
                                                            "schedule_tz TEXT NOT NULL DEFAULT 'America/Mexico_City'",
                                                            "prompt TEXT NOT NULL",
                                                            "thread_id INTEGER",
                                                            "generation_config TEXT",
                                                            "next_run TEXT NOT NULL",
                                                            "last_run TEXT",
                                                            "last_status TEXT",
                                                            "consecutive_errors INTEGER NOT NULL DEFAULT 0",
                                                            "created_at TEXT NOT NULL",
                                                        })));
    log::info("database", "Scheduler tables initialized successfully");
    return {};
}

}  // namespace lumora::store
