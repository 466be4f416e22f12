// Loading the sqlite-vec extension (`vec0` virtual tables) into a connection. The library ships as `vec0.so` in
// the lib folder beside the executable's bin folder; it is loaded through the C API only, so the SQL function
// load_extension() stays disabled on every connection.
// Thread-safety: pure functions; `load_sqlite_vec` touches only the connection it is given.
#pragma once

#include <filesystem>

#include "core/error.h"

struct sqlite3;

namespace lumora::store {

// "<folder of the running executable>/../lib/vec0.so", resolved through /proc/self/exe.
core::Result<std::filesystem::path> default_vec0_path();

// Checks that `file` exists and is a regular file (so a missing file is reported before any connection opens).
core::Result<void> check_vec0_file(const std::filesystem::path& file);

// Loads `file` into `db` with entry point sqlite3_vec_init; the error names the file.
core::Result<void> load_sqlite_vec(sqlite3* db, const std::filesystem::path& file);

}  // namespace lumora::store
