#include "log/folders.h"
#include "store/init_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/fs/own_file.h"
#include "log/logger.h"
#include "store/db_error.h"
#include "store/schema.h"

namespace lumora::store {

namespace {

// SQLite opens the database and its journals by name and follows links: a link, FIFO or anything else planted
// under one of those names would have the index written through it or block the start. Each is a regular file
// or absent, or the database is not opened.
core::Result<void> check_database_files(const std::filesystem::path& database_file) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        auto name = database_file;
        name += suffix;
        if (auto checked = core::check_own_entry(name, core::OwnEntry::File); !checked) {
            return core::fail(quoting(DbErrorCode::Open,
                                      fmt::format("No se pudo abrir la base de datos «{}»: {}. Quítalo o cámbialo "
                                                  "de nombre y vuelve a abrir Lumora.",
                                                  name.string(), own_entry_problem(checked.error())),
                                      checked.error()));
        }
    }
    return {};
}

// The database holds the user's chats and indexed text: only the user may read it. SQLite creates its -wal and
// -shm files with the database file's mode, so the file is created 0600; an older install's files are corrected.
void keep_database_private(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    for (const char* journal : {"-wal", "-shm", "-journal"}) {
        const std::string path = file.string() + journal;
        if (::chmod(path.c_str(), 0600) != 0 && errno != ENOENT)
            log::warn("database", fmt::format("Could not restrict {}: {}", path, std::strerror(errno)));
    }
}

}  // namespace

core::Result<std::shared_ptr<DbPool>> init_database(DbPoolOptions options) {
    return open_database_with(std::move(options), SchemaSetup::Everything);
}

core::Result<std::shared_ptr<DbPool>> open_database_with(DbPoolOptions options, SchemaSetup setup) {
    TRY(check_database_files(options.database_file));
    keep_database_private(options.database_file);
    auto pool = DbPool::open(std::move(options));
    if (!pool) {
        return core::fail(quoting(DbErrorCode::Open, fmt::format("Failed to create database: {}", pool.error().message()),
                                  pool.error()));
    }
    log::info("database", "Database pool created with WAL mode and busy timeout configured");
    if (auto schema = initialize_schema(**pool, setup); !schema) {
        return core::fail(quoting(DbErrorCode::Sql,
                                  fmt::format("Failed to initialize database: {}", schema.error().message()),
                                  schema.error()));
    }
    return std::move(*pool);
}

}  // namespace lumora::store
