#include "store/sqlite_vec.h"

#include <dlfcn.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <system_error>

#include "log/folders.h"
#include "store/db_error.h"

namespace lumora::store {

core::Result<std::filesystem::path> default_vec0_path() {
    auto file = Folders::installed_library("vec0.so");
    if (file.empty()) {
        return core::fail(DbErrorCode::Extension, "sqlite-vec extension not found: the program's own path is unknown");
    }
    return file;
}

core::Result<void> check_vec0_file(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        return core::fail(DbErrorCode::Extension, fmt::format("sqlite-vec extension not found: {}", file.string()));
    }
    return {};
}

core::Result<void> load_sqlite_vec(sqlite3* db, const std::filesystem::path& file) {
    // Only the C API is switched on, and only for the duration of the load.
    int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
    if (rc != SQLITE_OK) {
        return core::fail(DbErrorCode::Extension,
                          fmt::format("sqlite-vec extension could not be loaded from {}: {}", file.string(),
                                      sqlite3_errmsg(db)));
    }
    char* message = nullptr;
    rc = sqlite3_load_extension(db, file.c_str(), "sqlite3_vec_init", &message);
    std::string reason = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite retries a failed load with ".so" appended and reports that second attempt ("…/vec0.so.so: cannot
        // open shared object file"); the loader's answer for the file itself says what is wrong with it.
        if (void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL); handle == nullptr) {
            if (const char* loader = dlerror(); loader != nullptr) {
                reason = loader;
                // The loader starts with the file's name, which the message below already gives.
                if (const auto named = file.string() + ": "; reason.starts_with(named)) {
                    reason.erase(0, named.size());
                }
            }
        } else {
            dlclose(handle);
        }
        return core::fail(DbErrorCode::Extension,
                          fmt::format("sqlite-vec extension could not be loaded from {}: {}", file.string(), reason));
    }
    return {};
}

}  // namespace lumora::store
