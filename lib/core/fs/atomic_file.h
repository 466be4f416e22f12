// Writing files so they reach the disk whole: one temporary-name rule, one write loop, one rename that never
// replaces, and the write-to-a-sibling-then-rename sequence built from them. Every module that writes a file it
// must not lose (config.json, the protection key, sign-in tokens, set-up files, log archives) goes through these.
//
// Errors are operating-system errors (core::OsError, see os_error.h) whose message is the system's text
// ("No space left on device (os error 28)"); callers put their own context in front.
//
// Thread-safety: free functions without shared state; safe from any thread. Two processes may call them on the
// same names at once: temporary names never collide and rename_no_replace never replaces.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace core {

// A fresh name beside `path` for a temporary file: ".<name>.tmp-<pid>-<random>" in the same folder, so a rename
// onto `path` stays within one file system. Hidden, and unique per call and process.
std::filesystem::path temporary_sibling(const std::filesystem::path& path);

// Removes from `folder` (not its subfolders) the temporary files that interrupted writes left: regular files named
// by temporary_sibling's rule whose process no longer runs, or older than `max_age` (a process id used again).
// Nothing else is touched. Returns how many were removed; errors are ignored (best effort).
std::size_t remove_stale_temporaries(const std::filesystem::path& folder, std::filesystem::file_time_type now,
                                     std::chrono::seconds max_age = std::chrono::hours(1));

// Writes every byte of `bytes` to `fd`, retrying after interruptions and short writes. A `write` that makes no
// progress fails (EIO, "failed to write whole buffer") instead of being retried forever.
Result<void> write_all(int fd, std::string_view bytes);

// Moves `from` to `to` unless `to` exists. Fails with OsError{EEXIST} when the name is taken, or with the
// system's error. Where the file system lacks renameat2(RENAME_NOREPLACE) it links `to` and removes `from`
// (equally atomic); where it has no hard links either, it checks for `to` and renames, which leaves a short
// window in which a file created by someone else could be replaced.
Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes renames and creations inside `folder` durable (fsync of the folder). Best effort: a failure is ignored,
// as the change it covers has already happened.
void sync_folder(const std::filesystem::path& folder);

// Replaces `path` with `bytes` so that a crash leaves either the old or the new file, never a part: a temporary
// sibling (created with `mode`, less the umask) is written and fsync'd, renamed onto `path`, and the folder is
// fsync'd. A symbolic link at `path` is replaced by the file, not followed. On failure the temporary file is
// removed and `path` is untouched.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0600);

// Like write_file_atomic, but never replaces: fails with OsError{EEXIST} when `path` exists by the time the file is
// complete (another process created it first), leaving that file as it is. Readers never see a partial file.
Result<void> create_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0600);

}  // namespace core
