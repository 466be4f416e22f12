#include "config/app_config_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "config/build_settings.h"
#include "config/config_credentials.h"
#include "config/config_error.h"
#include "config/data_protector.h"
#include "config/legacy_model_conversion.h"
#include "core/fs/atomic_file.h"
#include "core/fs/os_error.h"
#include "core/fs/own_file.h"
#include "core/json/record.h"
#include "core/text/utf8.h"
#include "log/folders.h"
#include "log/logger.h"
#include "config/provider_urls.h"
#include "core/text/time_format.h"

namespace lumora::config {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_module = "config";

// One lock for every load and save of the process: saves never interleave, and a load never moves aside a file
// that a concurrent save has just replaced.
std::mutex& config_file_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::string system_error_text(int error) { return core::os_error(error).message(); }

core::Error write_error(std::string message) { return core::Error(ConfigErrorCode::WriteFailed, std::move(message)); }

// Opens the protection key only when a credential needs it, so a configuration without secrets needs no key file.
class LazyProtector {
public:
    explicit LazyProtector(fs::path product_dir) : product_dir_(std::move(product_dir)) {}

    core::Result<const DataProtector*> get() {
        if (!protector_ && !error_) {
            auto opened = DataProtector::open_in(product_dir_);
            if (opened) protector_.emplace(std::move(*opened));
            else error_ = opened.error();
        }
        if (protector_) return &*protector_;
        return core::fail(*error_);
    }

private:
    fs::path product_dir_;
    std::optional<DataProtector> protector_;
    std::optional<core::Error> error_;
};

// ---- Reading ----

// Far above any real configuration (tens of kilobytes); a larger file is not read into memory.
constexpr std::uint64_t max_config_file_bytes = 64ull << 20;

core::Result<std::string> read_whole_file(const fs::path& path) {
    // Not through a link, and never waiting on a FIFO planted at the name: only a regular file is read.
    auto opened = core::open_own_file_for_reading(path);
    if (!opened) return core::fail(ConfigErrorCode::ReadFailed, system_error_text(core::os_error_number(opened.error())));
    const int fd = opened->release();
    struct stat info {};
    if (::fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) > max_config_file_bytes) {
        ::close(fd);
        return core::fail(ConfigErrorCode::ReadFailed,
                          fmt::format("config file is too large ({} bytes)", static_cast<std::uint64_t>(info.st_size)));
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        if (text.size() > max_config_file_bytes) {   // grew while being read
            ::close(fd);
            return core::fail(ConfigErrorCode::ReadFailed, "config file is too large");
        }
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            ::close(fd);
            return core::fail(ConfigErrorCode::ReadFailed, system_error_text(error));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!core::is_valid_utf8(text))
        return core::fail(ConfigErrorCode::ReadFailed, "stream did not contain valid UTF-8");
    return text;
}

// Where the value quoted at `open` (a back-quote or a double quote) ends: just past its closing quote, or the end
// of the message when it has none. A double-quoted value is in its escaped form (a backslash escapes the next
// character); a back-quoted one ends at the next back-quote, except an unknown variant, which is quoted as it was
// written and so may hold back-quotes itself: it ends before the last ", expected" (the list that follows is ours).
std::size_t quoted_value_end(std::string_view message, std::size_t open, bool variant) {
    if (message[open] == '"') {
        for (std::size_t i = open + 1; i < message.size(); ++i) {
            if (message[i] == '\\') ++i;
            else if (message[i] == '"') return i + 1;
        }
        return message.size();
    }
    if (variant) {
        for (std::string_view tail : {std::string_view("`, expected "), std::string_view("`, there are no variants")}) {
            const std::size_t at = message.rfind(tail);
            if (at != std::string_view::npos && at > open) return at + 1;
        }
    }
    const std::size_t close = message.find('`', open + 1);
    return close == std::string_view::npos ? message.size() : close + 1;
}

// A reader message with the values it quotes left out ("invalid type: integer <value>, expected a string at line 3
// column 12"): a value in the wrong place may be a PIN or a key, and the log must not hold it. Plain scanning, linear
// in the message: the message quotes the file's own text, which may be huge.
std::string without_quoted_values(std::string_view message) {
    static constexpr std::string_view kinds[] = {"integer ", "floating point ", "unknown variant ", "string "};
    std::string out;
    std::size_t i = 0;
    while (i < message.size()) {
        bool replaced = false;
        for (std::string_view kind : kinds) {
            const std::size_t open = i + kind.size();
            if (message.substr(i).starts_with(kind) && open < message.size() &&
                (message[open] == '`' || message[open] == '"')) {
                out.append(kind).append("<value>");
                i = quoted_value_end(message, open, kind == "unknown variant ");
                replaced = true;
                break;
            }
        }
        if (!replaced) out.push_back(message[i++]);
    }
    return out;
}

// Keeps an unreadable file for the user instead of letting the next save replace it.
void move_unreadable_file_aside(const fs::path& path, const core::Error& reason) {
    const std::string stamp = core::format_utc(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path aside = path;
        aside += attempt == 0 ? fmt::format(".bad-{}", stamp) : fmt::format(".bad-{}-{}", stamp, attempt);
        auto moved = core::rename_no_replace(path, aside);
        if (moved) {
            log::error(log_module, fmt::format("Config file could not be loaded ({}); moved aside to {}",
                                               without_quoted_values(reason.message()), aside.filename().string()));
            return;
        }
        if (!moved.error().is(core::OsError{EEXIST})) {
            log::error(log_module, fmt::format("Config file could not be loaded ({}) and could not be moved aside: {}",
                                               without_quoted_values(reason.message()), moved.error().message()));
            return;
        }
    }
}

// Turns protected credentials back into clear text. A value that cannot be turned back (damaged, sealed under
// another key, or the key unusable on this start) keeps its protected form, so the next save writes it back as it
// was until the user replaces it.
void unprotect_credentials(AppConfig& config, LazyProtector& protector) {
    for_each_credential(config, [&](std::string& value, std::string_view location) {
        if (!DataProtector::is_protected(value)) return;  // a clear value of an older file
        auto opened = protector.get();
        core::Result<std::string> clear = opened ? (*opened)->unprotect(value) : core::fail(opened.error());
        if (clear) {
            value = std::move(*clear);
        } else {
            log::warn(log_module, fmt::format("Stored credential {} cannot be read ({}); it is kept as stored",
                                              location, clear.error().message()));
        }
    });
}

// ---- Writing ----

// The record as the file holds it: credentials protected, the PIN hashed.
core::Result<AppConfig> stored_form(const AppConfig& config, LazyProtector& protector) {
    AppConfig stored = config;
    stored.advanced.pin = TRY(hashed_pin(stored.advanced.pin));
    std::optional<core::Error> failure;
    for_each_credential(stored, [&](std::string& value, std::string_view) {
        // A value still in the protected form could not be opened at load: it goes back exactly as it was.
        if (value.empty() || DataProtector::is_protected(value) || failure) return;
        auto opened = protector.get();
        if (!opened) {
            failure = opened.error();
            return;
        }
        value = (*opened)->protect(value);
    });
    if (failure) return core::fail(*failure);
    return stored;
}

core::Result<void> save_locked(const fs::path& path, const AppConfig& config) {
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) return core::fail(write_error(system_error_text(ec.value())));
    }
    LazyProtector protector(path.has_parent_path() ? path.parent_path() : fs::path("."));
    AppConfig stored = TRY(stored_form(config, protector));
    const std::string text = core::json::write_record(stored, core::json::Style::Pretty);
    auto written = core::write_file_atomic(path, text, 0600);
    if (!written) return core::fail(write_error(written.error().message()));
    return {};
}

}  // namespace

core::Result<void> save_app_config(const Folders& folders, const AppConfig& config) {
    const fs::path path = TRY(folders.app_config_path());
    std::lock_guard lock(config_file_mutex());
    return save_locked(path, config);
}

core::Result<AppConfig> load_app_config(const Folders& folders) {
    const fs::path path = TRY(folders.app_config_path());
    std::lock_guard lock(config_file_mutex());

    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        // Only a file that is not there gets the defaults: any other failure (no permission on the folder, an I/O
        // error) says nothing about the file, which may well hold the user's settings.
        if (errno != ENOENT) return core::fail(ConfigErrorCode::CheckFailed, system_error_text(errno));
        AppConfig config = AppConfig::defaults();
        // Keep the stored hash in memory too, so later saves need not hash the default PIN again.
        config.advanced.pin = TRY(hashed_pin(config.advanced.pin));
        TRY(save_locked(path, config));
        return config;
    }

    auto text = read_whole_file(path);
    if (!text) {
        move_unreadable_file_aside(path, text.error());
        return core::fail(text.error());
    }
    auto parsed = core::json::parse_record<AppConfig>(*text);
    if (!parsed) {
        core::Error error(ConfigErrorCode::ParseFailed, parsed.error().message());
        move_unreadable_file_aside(path, error);
        return core::fail(std::move(error));
    }
    AppConfig config = std::move(*parsed);

    LazyProtector protector(path.has_parent_path() ? path.parent_path() : fs::path("."));
    unprotect_credentials(config, protector);
    if (!is_pin_hash(config.advanced.pin)) {
        // A clear PIN of an older file (or the default one): hold the hash from now on; the file gets it at the
        // next save.
        if (auto hashed = hashed_pin(config.advanced.pin)) config.advanced.pin = std::move(*hashed);
    }

    // Older model settings into the catalogue (memory only).
    convert_legacy_custom_models(config.ai_models, config.advanced.custom_models);
    // Older permission switches into modes (memory only).
    apply_legacy_permission_switches(config.tool_permissions);
    // A development back-end address goes back to production, and the file is corrected at once.
    if (without_trailing_slashes(config.backend_url) == build::development_backend_url) {
        config.backend_url = std::string(build::production_backend_url);
        if (auto saved = save_locked(path, config); !saved)
            log::warn(log_module,
                      fmt::format("Failed to save corrected back-end address: {}", saved.error().message()));
    }
    return config;
}

}  // namespace lumora::config
