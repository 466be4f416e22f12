/*
 * Maps SQLite result codes onto the layer's own error codes; the overload that takes a connection
 * reads its message and hands over to the one that takes text.
 */
#include "store/db_error.h"

#include <sqlite3.h>

namespace lumora::store {

namespace {

DbErrorCode code_for(int rc) {
    // The low byte is the primary code: SQLITE_CONSTRAINT_UNIQUE (2067) masks to 19,
    // SQLITE_CONSTRAINT.
    switch (rc & 0xff) {
    case SQLITE_CONSTRAINT:
        return DbErrorCode::Constraint;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return DbErrorCode::Busy;
    case SQLITE_CANTOPEN:
        return DbErrorCode::Open;
    default:
        return DbErrorCode::Sql;
    }
}

}  // namespace

core::Error sqlite_error(int rc, std::string message) {
    if (message.empty()) {
        message = sqlite3_errstr(rc);
    }
    return core::Error(code_for(rc), std::move(message));
}

core::Error sqlite_error(sqlite3* db, int rc) {
    const char* text = db != nullptr ? sqlite3_errmsg(db) : nullptr;
    return sqlite_error(rc, text != nullptr ? std::string(text) : std::string());
}

}  // namespace lumora::store
