// Error codes of the database layer (connections, pool, statements, schema) and the helpers that turn SQLite
// result codes into core::Error values. The message of a database error is SQLite's own text (for instance
// "no such table: calendar_events"), so callers that wrap it keep the words the database used.
// Errors are plain values; match them with `error.is(DbErrorCode::...)`.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "core/error.h"

struct sqlite3;

namespace lumora::store {

enum class DbErrorCode {
    Open,            // the database file cannot be opened or created
    Extension,       // sqlite-vec is missing or cannot be loaded
    Sql,             // a statement failed (syntax, missing table, vec0 or FTS5 error, …)
    Constraint,      // a CHECK, UNIQUE, NOT NULL or foreign-key constraint refused a change
    Busy,            // the database stayed locked past the busy time-out
    PoolTimeout,     // no connection became free before the acquire time-out
    NestedAcquire,   // the calling thread already holds a connection of this pool
    Decode,          // a column could not be read as the type asked for
    NotFound,        // a statement expected to return a row returned none
    InvalidArgument, // an identifier or value the program built is not acceptable
};

// The error for result code `rc` on connection `db` (its current error message).
core::Error sqlite_error(sqlite3* db, int rc);
// The error for result code `rc` with an explicit message.
core::Error sqlite_error(int rc, std::string message);

// An error whose `message` already quotes `inner`'s message ("Failed to …: {inner}"). It takes `inner`'s cause as
// its own rather than `inner` itself, so the chain written to the log does not say the same text twice.
template <class E>
    requires std::is_enum_v<E>
core::Error quoting(E code, std::string message, const core::Error& inner) {
    core::Error error(code, std::move(message));
    if (inner.cause() != nullptr) {
        error.with_cause(*inner.cause());
    }
    return error;
}

}  // namespace lumora::store
