#include "config/data_protector.h"

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "config/config_error.h"
#include "log/logger.h"
#include "core/fs/atomic_file.h"
#include "core/fs/os_error.h"
#include "core/fs/unique_fd.h"
#include "core/codec/base64.h"
#include "core/codec/hex.h"
#include "core/codec/random.h"
#include "core/text/time_format.h"

namespace lumora::config {

namespace fs = std::filesystem;

struct DataProtector::Key {
    std::array<std::uint8_t, crypto_secretbox_KEYBYTES> bytes{};
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

namespace {

constexpr std::string_view protector_log_module = "config";

core::Error key_error(std::string message) { return core::Error(ConfigErrorCode::KeyUnavailable, std::move(message)); }

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Writes a new random key to `key_file` unless that name exists by then, so a concurrent creator's key is never
// replaced (the caller reads the file again either way).
core::Result<void> create_key_file(const fs::path& key_file) {
    std::array<std::uint8_t, crypto_secretbox_KEYBYTES> key{};
    randombytes_buf(key.data(), key.size());
    auto created = core::create_file_atomic(
        key_file, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), 0600);
    sodium_memzero(key.data(), key.size());
    if (!created && !created.error().is(core::OsError{EEXIST}))
        return core::fail(key_error(fmt::format("Failed to create protection key: {}", created.error().message())));
    return {};
}

enum class KeyReadOutcome { Read, Missing, WrongSize };

core::Result<KeyReadOutcome> read_key_file(const fs::path& key_file, std::span<std::uint8_t> key) {
    // Never blocking on a FIFO planted under the name: it is refused below as not a regular file.
    core::UniqueFd in(::open(key_file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in.valid()) {
        if (errno == ENOENT) return KeyReadOutcome::Missing;
        return core::fail(key_error(fmt::format("Failed to open protection key: {}", errno_text(errno))));
    }
    struct stat info {};
    if (::fstat(in.get(), &info) != 0)
        return core::fail(key_error(fmt::format("Failed to inspect protection key: {}", errno_text(errno))));
    if (!S_ISREG(info.st_mode)) return core::fail(key_error("Protection key is not a regular file"));
    (void)::fcntl(in.get(), F_SETFL, 0);
    if (info.st_uid != ::geteuid()) return core::fail(key_error("Protection key belongs to another user"));
    if ((info.st_mode & 077) != 0) {
        // Someone widened the permissions; narrow them again rather than refuse the user's own key.
        ::fchmod(in.get(), 0600);
        log::warn(protector_log_module, "Protection key file was readable by others; permissions reset to owner only");
    }
    if (info.st_size != static_cast<off_t>(key.size())) return KeyReadOutcome::WrongSize;
    std::size_t got = 0;
    while (got < key.size()) {
        ssize_t n = ::read(in.get(), key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // A read error says nothing about the key: report it, never treat the file as damaged.
        if (n < 0) return core::fail(key_error(fmt::format("Failed to read protection key: {}", errno_text(errno))));
        if (n == 0) return KeyReadOutcome::WrongSize;   // shorter than when it was inspected
        got += static_cast<std::size_t>(n);
    }
    return KeyReadOutcome::Read;
}

// Holds an exclusive lock on the key's folder for as long as it lives. Only the repair of a damaged key takes it:
// moving a file aside must never hit a good key that another process has just put in its place.
class FolderLock {
public:
    static core::Result<FolderLock> take(const fs::path& folder) {
        const fs::path dir = folder.empty() ? fs::path(".") : folder;
        core::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid())
            return core::fail(key_error(fmt::format("Failed to lock the protection key's folder: {}", errno_text(errno))));
        while (::flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                return core::fail(
                    key_error(fmt::format("Failed to lock the protection key's folder: {}", errno_text(errno))));
        }
        return FolderLock(std::move(fd));
    }

private:
    explicit FolderLock(core::UniqueFd fd) : fd_(std::move(fd)) {}
    core::UniqueFd fd_;   // closing it releases the lock
};

// Moves a key file of the wrong size aside and makes a new key, after checking again under the folder lock that the
// file at the path is still damaged: another start may have repaired it meanwhile, and its new key (which may
// already protect values) must stay. The caller reads the key file again afterwards.
core::Result<void> replace_damaged_key_file(const fs::path& key_file) {
    auto lock = TRY(FolderLock::take(key_file.parent_path()));
    std::array<std::uint8_t, crypto_secretbox_KEYBYTES> scratch{};
    auto outcome = read_key_file(key_file, scratch);
    sodium_memzero(scratch.data(), scratch.size());
    if (!outcome) return core::fail(std::move(outcome.error()));
    if (*outcome != KeyReadOutcome::WrongSize) return {};

    fs::path aside = key_file;
    aside += fmt::format(".bad-{}-{}", core::format_utc(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S"),
                         core::hex_encode(core::random_bytes(3)));
    if (auto moved = core::rename_no_replace(key_file, aside); !moved)
        return core::fail(key_error(
            fmt::format("Protection key is damaged and cannot be moved aside: {}", moved.error().message())));
    log::error(protector_log_module,
               fmt::format("Protection key file was damaged; moved aside to {} and replaced", aside.filename().string()));
    return create_key_file(key_file);
}

}  // namespace

core::Result<DataProtector> DataProtector::open(const fs::path& key_file) {
    if (sodium_init() < 0) return core::fail(key_error("Failed to initialise the cryptography library"));
    std::error_code ec;
    if (key_file.has_parent_path()) {
        fs::create_directories(key_file.parent_path(), ec);
        if (ec)
            return core::fail(key_error(fmt::format("Failed to create folder for protection key: {}", ec.message())));
    }
    auto key = std::make_shared<Key>();
    // A few rounds: a missing file is created (or another process's creation is picked up), a damaged one replaced.
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto outcome = TRY(read_key_file(key_file, key->bytes));
        switch (outcome) {
            case KeyReadOutcome::Read:
                return DataProtector(std::move(key));
            case KeyReadOutcome::Missing:
                TRY(create_key_file(key_file));
                break;
            case KeyReadOutcome::WrongSize:
                TRY(replace_damaged_key_file(key_file));
                break;
        }
    }
    return core::fail(key_error("Protection key could not be read"));
}

std::vector<std::uint8_t> DataProtector::protect_bytes(std::span<const std::uint8_t> clear) const {
    std::vector<std::uint8_t> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.size());
    std::uint8_t* nonce = sealed.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES, clear.data(), clear.size(), nonce,
                          key_->bytes.data());
    return sealed;
}

core::Result<std::vector<std::uint8_t>> DataProtector::unprotect_bytes(std::span<const std::uint8_t> sealed) const {
    constexpr std::size_t overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    if (sealed.size() < overhead)
        return core::fail(ConfigErrorCode::UnprotectFailed, "Protected value is too short");
    std::vector<std::uint8_t> clear(sealed.size() - overhead);
    if (crypto_secretbox_open_easy(clear.data(), sealed.data() + crypto_secretbox_NONCEBYTES,
                                   sealed.size() - crypto_secretbox_NONCEBYTES, sealed.data(), key_->bytes.data()) != 0)
        return core::fail(ConfigErrorCode::UnprotectFailed,
                          "Protected value cannot be opened (changed, or protected under another key)");
    return clear;
}

std::string DataProtector::protect(std::string_view clear) const {
    auto sealed = protect_bytes({reinterpret_cast<const std::uint8_t*>(clear.data()), clear.size()});
    return std::string(text_prefix) + core::base64_encode(sealed);
}

core::Result<std::string> DataProtector::unprotect(std::string_view text) const {
    if (!is_protected(text)) return core::fail(ConfigErrorCode::UnprotectFailed, "Value is not in the protected form");
    std::string_view encoded = text.substr(text_prefix.size());
    auto sealed = core::base64_decode(encoded);
    if (!sealed) return core::fail(ConfigErrorCode::UnprotectFailed, "Protected value is not valid base64");
    auto clear = TRY(unprotect_bytes(*sealed));
    std::string result(clear.begin(), clear.end());
    sodium_memzero(clear.data(), clear.size());
    return result;
}

}  // namespace lumora::config
